// Bad input, side by side: damaged and hostile images, malformed JSON
// arguments, damaged configuration files and awkward paths, each run through
// the program's command table as the page and the command line reach it.
//
// Every row checks three things: the answer (the exact failure text, or the
// success the input deserves), that the answer comes within a bound (only to
// prove that nothing hangs), and that the sandbox folder is exactly as it was
// except for what the command is meant to write, with no temporary file left
// behind.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/json.h"
#include "commands/command_table.h"
#include "commands/image_info_commands.h"
#include "common/app_state.h"
#include "support/allocation_probe.h"
#include "support/bytes.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace vantilo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Long enough for any honest answer on a loaded machine; a hang never ends.
constexpr auto kAnswerBound = std::chrono::seconds(5);
// The largest single C++ allocation a row may make unless it says otherwise:
// every fixture here is tiny, so anything near this is an image the input
// merely declared.
constexpr std::size_t kAllocationBound = 64u * 1024 * 1024;

// --- The table's row -------------------------------------------------------

enum class Match { Exact, Contains };

// What a row expects of the reply. Rows build it through the three functions below, which fix the
// pairing: a failure is compared whole, a success either whole or by a fragment.
struct Outcome {
    bool success = false;
    Match match = Match::Exact;
    std::string text;  // the reply's text: a failure's own words, or the result's JSON; {dir} is the sandbox
};

// Failures are compared to the last character, so a changed word in an error message, even one
// that comes from a decoding library, shows up as a failing row.
Outcome fails(std::string text) { return {false, Match::Exact, std::move(text)}; }
Outcome succeeds(std::string json) { return {true, Match::Exact, std::move(json)}; }
// For replies with a part that can't be written down in advance, such as the fileSize of a newly
// encoded image. The fragment then names the stable part, for example the width and height.
Outcome succeeds_with(std::string fragment) { return {true, Match::Contains, std::move(fragment)}; }

// How the call reaches the command table.
enum class Via {
    Table,        // parse_json on the argument text, then the dispatcher, in this process
    CliAsNobody,  // vantilo-cli invoke, without root's rights (permission bits matter then)
};

// Declared ahead because Row's setup function takes a Sandbox by reference, while the class itself
// comes later.
class Sandbox;

// Rows are written as plain brace lists, so the order of the fields is part of the format. A row
// that sets allocation_bound must also spell out the two fields before it, which is why many of
// them carry an empty list and Via::Table. A new field belongs at the end, with a default.
struct Row {
    // Becomes the GoogleTest name of the row, so it holds letters and digits and is unique within
    // its table. It is also what is printed when a call hangs.
    std::string name;
    // Runs before the first snapshot, so whatever it makes counts as already there. It also runs
    // before the test changes the current folder, so fixtures are placed through the sandbox and
    // not by relative paths.
    std::function<void(Sandbox&)> setup;  // makes the fixture files; may be empty
    std::string command;
    // The sandbox's path is known only while the test runs, so the table holds a placeholder that
    // is replaced just before the call.
    std::string args;  // JSON text as it arrives; {dir} is the sandbox
    Outcome expected;
    // Paths (relative to the sandbox) the command is meant to create or
    // change, each with anything below it; each must exist afterwards.
    std::vector<std::string> writes = {};
    Via via = Via::Table;
    // Checked against what call_table measures. Rows that run the command line program report 0,
    // as their allocations happen in another process.
    std::size_t allocation_bound = kAllocationBound;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// --- The sandbox: a folder laid out as the program's own -------------------

class Sandbox {
public:
    Sandbox() {
        // Readable by everyone, so that an unprivileged run sees the fixtures.
        fs::permissions(root(), fs::perms(0755));
        // Made in advance, so that it is part of the first snapshot and a command that needs it
        // doesn't appear to have created a folder.
        fs::create_directories(m_state.temp_dir);
    }

    const fs::path& root() const { return m_dir.path(); }
    const AppState& state() const { return m_state; }
    // An absolute path as text, for calls such as mkfifo that take a C string.
    std::string at(const std::string& relative) const { return (root() / relative).string(); }

    // Writes `bytes` at `relative`, creating its folders.
    void put(const std::string& relative, const std::string& bytes) const {
        fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        write_file(path, bytes);
        // ASSERT_TRUE returns from this function alone. The fatal failure it records is what the
        // test looks for after setup, before it runs the command.
        ASSERT_TRUE(fs::exists(path)) << path;
    }
    // Makes missing parents too and accepts a folder that is already there.
    void folder(const std::string& relative) const { fs::create_directories(root() / relative); }
    // The place where load_config looks in this folder layout. The configuration rows expect their
    // backup beside it, as config.json.bak.
    void config(const std::string& text) const { put("app_data/config.json", text); }

private:
    TempDir m_dir;
    // Initialised from m_dir, so it has to stay declared after it: members are constructed in the
    // order of declaration.
    AppState m_state = AppState::for_folder(m_dir.path());
};

// What a folder holds: each entry's kind and, for files, their size, change
// time and (when small) content.
struct EntryState {
    fs::file_type type = fs::file_type::none;
    // Stays 0 for anything but a regular file, as do the time and the content. The mode is
    // recorded for all kinds of entry.
    std::uintmax_t size = 0;
    // In nanoseconds, so that a file rewritten with the very same bytes still differs from its
    // earlier state.
    std::int64_t modified_ns = 0;
    unsigned mode = 0;
    std::string content;

    // Compares all fields, so a change of kind, permissions, size, time or content each makes two
    // entries unequal.
    bool operator==(const EntryState&) const = default;
};

// Walks the folder without following links and keys each entry by its path relative to the root,
// so two snapshots can be matched entry by entry. The error_code forms are used throughout: an
// error ends the walk instead of throwing out of the test.
std::map<std::string, EntryState> snapshot(const fs::path& root) {
    std::map<std::string, EntryState> entries;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // lstat describes a link itself and not its target, in line with symlink_status below. It
        // also doesn't open the entry, which matters for the FIFO rows: opening a FIFO for reading
        // waits for a writer.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        EntryState entry;
        entry.type = it->symlink_status().type();
        entry.mode = unsigned(info.st_mode);
        // A folder's size and time change whenever something is created in it. Recording them
        // would flag "out" as changed in a row that is only meant to write out/a.png, because the
        // parent itself isn't in that row's list.
        if (entry.type == fs::file_type::regular) {
            entry.size = std::uintmax_t(info.st_size);
            entry.modified_ns = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            // Up to 1 MiB the content is kept as well. Beyond that, as for the 100 MiB settings
            // file, size and time have to do, which keeps two snapshots from holding such a file
            // in memory.
            if (entry.size <= 1024 * 1024)
                entry.content = read_file(it->path());
        }
        entries[fs::relative(it->path(), root).string()] = std::move(entry);
    }
    return entries;
}

// True for a listed path and for anything below it. The added slash keeps whole names apart: "out"
// covers "out/a.png" but not "out.png".
bool covered_by(const std::string& path, const std::vector<std::string>& writes) {
    for (const std::string& write : writes)
        if (path == write || path.starts_with(write + "/"))
            return true;
    return false;
}

// --- Running one call, with a bound on its time ------------------------------

struct Answer {
    // What came back from either route, brought into one form so that the same checks serve both.
    bool success = false;
    std::string text;  // a failure's words (the JSON string unquoted), or the result's compact JSON
    // In bytes, the largest single request during the call and not the sum of all requests.
    std::size_t largest_allocation = 0;
};

// The reply as the page sees it: a failure is a JSON string.
Answer answer_from_reply(bool success, const std::string& json) {
    // The allocation figure starts at 0 and is filled in by call_table alone.
    Answer answer{success, json, 0};
    if (!success) {
        auto parsed = parse_json(json);
        // The quotes and escapes come off here, so rows can state a failure in plain words. A
        // failure reply that isn't a JSON string keeps its raw text and therefore shows up in the
        // comparison.
        if (parsed && parsed->is_string())
            answer.text = parsed->get<std::string>();
    }
    return answer;
}

// Takes the same path as a call from the page: parse the text, look the command up, run it, and
// turn the reply into an Answer. Parsing is inside the measured part, so arguments that would make
// the parser allocate a lot count against the row's bound too.
Answer call_table(const Sandbox& sandbox, const std::string& command, const std::string& args_text) {
    // Created before the parser runs, so that its requests are measured along with the command's.
    AllocationProbe probe;
    Answer answer;
    auto args = parse_json(args_text);
    if (!args) {
        // The page's bridge and the command line both stop here with the
        // parser's words; the command never runs.
        answer = Answer{false, "ARGS is not valid JSON: " + args.error().text, 0};
    } else {
        // Rows judge the reply and the folder, so progress events have nowhere to go. The sink is
        // named because the call context needs an object that lives through the dispatch.
        NullEventSink events;
        auto reply = Dispatcher(command_table()).dispatch(command, *args, CallContext{sandbox.state(), events});
        // An empty result means that no command has this name. It is different from a command that
        // ran and failed, which still gives a reply.
        if (!reply)
            answer = Answer{false, command_not_found_text(command), 0};
        else
            answer = answer_from_reply(reply->success, reply->json);
    }
    // Set last, because each branch above replaces the whole answer, including this field.
    answer.largest_allocation = probe.largest_request();
    return answer;
}

// Returns no answer, and a reason, when root's rights can't be dropped. The test is then skipped:
// root passes permission checks, so a read-only row would give a meaningless result.
std::optional<Answer> call_cli_as_nobody(const Sandbox& sandbox, const std::string& command,
                                         const std::string& args_text, std::string& skip_reason) {
    // A copy beside the sandbox's own app_data, so that the program's data
    // folder is the sandbox's.
    fs::path cli = sandbox.root() / "vantilo-cli";
    // The JSON travels as a single command-line argument, whose length the system limits. Rows
    // that take this route need short arguments.
    std::vector<std::string> argv = {cli.string(), "invoke", command, args_text};
    // A run that isn't root needs no wrapper, since the permission bits already apply to it.
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) {
            skip_reason = "setpriv is needed to drop root's rights";
            return std::nullopt;
        }
        // Put in front, so that setpriv takes on the new user and group, drops the supplementary
        // groups and then becomes the program named after its options.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    ProcessResult result = run_process(argv);
    // Statuses 0 and 1 mean success and a failed command. Anything else, such as a wrapper that
    // couldn't start the program, becomes a text with the status and standard error, which no row
    // expects and which explains itself in the failure message.
    if (result.exit_status != 0 && result.exit_status != 1)
        return Answer{false, "exit status " + std::to_string(result.exit_status) + ": " + result.err, 0};
    std::string reply = result.out;
    // The program ends its reply with a line break that a reply from the table doesn't have.
    // Without it, exact texts fit both routes.
    if (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    return answer_from_reply(result.exit_status == 0, reply);
}

// Runs `work` on its own thread and waits at most kAnswerBound for it. A call
// that does not answer leaves a thread that may still touch the sandbox, so
// the program stops there with the row's name.
template <class Work>
auto within_bound(const std::string& row_name, Work work, std::chrono::milliseconds& took) {
    using Result = decltype(work());
    // Shared between the waiting test and the worker and owned by both. The worker may still be
    // inside notify_one or releasing the lock when the waiting side returns, so neither side's
    // stack could hold these objects.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    auto start = std::chrono::steady_clock::now();
    // Detached, since a hanging call could never be joined and destroying a joinable std::thread
    // ends the program without naming the row.
    std::thread([shared, work]() mutable {
        // Runs without the lock. wait_for must take the mutex again before it can report a
        // timeout, so a call that hung while holding it would hang the test as well.
        Result result = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_one();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers two cases: a worker that finishes before the wait begins, whose
    // notification nobody would hear, and a wake-up without a result.
    if (!shared->done.wait_for(lock, kAnswerBound, [&] { return shared->result.has_value(); })) {
        std::fprintf(stderr, "bad input sweep: %s did not answer within %lld s\n", row_name.c_str(),
                     static_cast<long long>(kAnswerBound.count()));
        std::abort();
    }
    // Counts from before the thread was started, so a slow thread start is included in the
    // recorded time.
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Moved out under the lock, after the worker has stored it and has no more use for it.
    return std::move(*shared->result);
}

class BadInput : public testing::TestWithParam<Row> {
protected:
    // The current folder belongs to the whole process. The test moves into a sandbox that is
    // deleted when its body ends, so TearDown must lead back to a folder that exists before the
    // next row starts.
    void SetUp() override { m_previous_folder = fs::current_path(); }
    void TearDown() override { fs::current_path(m_previous_folder); }

    fs::path m_previous_folder;
};

// The order is fixed: make the fixtures, enter the sandbox, take the first snapshot, run the call,
// take the second snapshot, then compare. Nothing else may write to the sandbox between the
// snapshots, or the row would blame the command for it.
TEST_P(BadInput, AnswersClearlyInTimeAndChangesOnlyItsOutput) {
    const Row& row = GetParam();
    Sandbox sandbox;
    if (row.via == Via::CliAsNobody)
        fs::copy_file(VANTILO_CLI_PATH, sandbox.root() / "vantilo-cli");
    // Calling an empty std::function throws, so a row without fixtures has to be passed over here.
    if (row.setup)
        row.setup(sandbox);
    // An ASSERT inside setup leaves only the function it stands in. Without this check the command
    // would run on missing fixtures and report a misleading second failure.
    if (HasFatalFailure())
        return;
    // Relative paths are relative to the sandbox.
    fs::current_path(sandbox.root());
    const std::string dir = sandbox.root().string();
    const std::string args = replace_all(row.args, "{dir}", dir);

    // Taken after setup and after the program was copied in, so neither counts as something the
    // command created.
    auto before = snapshot(sandbox.root());
    std::chrono::milliseconds took{};
    std::string skip_reason;
    // The call captures this test's local variables by reference although it runs on a detached
    // thread. They stay valid because within_bound has two ways out: it returns after the call has
    // finished, or it aborts the program.
    std::optional<Answer> answer = within_bound(
        row.name,
        [&sandbox, &row, &args, &skip_reason]() -> std::optional<Answer> {
            if (row.via == Via::CliAsNobody)
                return call_cli_as_nobody(sandbox, row.command, args, skip_reason);
            return call_table(sandbox, row.command, args);
        },
        took);
    // GTEST_SKIP returns from the test, so the comparisons below can rely on an answer being
    // there.
    if (!answer)
        GTEST_SKIP() << skip_reason;
    // Taken before the first comparison, as soon as the answer is in.
    auto after = snapshot(sandbox.root());

    // The answer.
    const std::string expected = replace_all(row.expected.text, "{dir}", dir);
    // Compared apart from the text and with the text as message, so a command that succeeds by
    // surprise shows what it returned.
    EXPECT_EQ(answer->success, row.expected.success) << answer->text;
    switch (row.expected.match) {
    case Match::Exact: EXPECT_EQ(answer->text, expected); break;
    case Match::Contains: EXPECT_NE(answer->text.find(expected), std::string::npos) << answer->text; break;
    }
    EXPECT_LT(answer->largest_allocation, row.allocation_bound);

    // The folder: unchanged except for the command's own output.
    for (const auto& [path, entry] : after) {
        // Stands before the check for permitted paths, so a leftover temporary file counts even
        // inside a folder the command may write to.
        EXPECT_EQ(fs::path(path).filename().string().rfind(".vantilo-", 0), std::string::npos)
            << "temporary file left behind: " << path;
        if (covered_by(path, row.writes))
            continue;
        auto was = before.find(path);
        if (was == before.end()) {
            ADD_FAILURE() << "created: " << path;
        } else {
            // Compared as a plain truth value, which names the path without printing the recorded
            // contents, often binary, of both states.
            EXPECT_TRUE(was->second == entry) << "changed: " << path;
        }
    }
    // The second pass finds what the first can't: entries that were there before and are gone now
    // don't occur in the later snapshot.
    for (const auto& [path, entry] : before) {
        if (!covered_by(path, row.writes)) {
            EXPECT_TRUE(after.count(path)) << "removed: " << path;
        }
    }
    // The list of writes is a promise as well as a permission. Without this loop a command that
    // reports success but writes nothing would pass.
    for (const std::string& write : row.writes) {
        EXPECT_TRUE(after.count(write)) << "not written: " << write;
    }
    // Goes into GoogleTest's report as a figure to look at. The sole limit on time is the bound
    // above.
    RecordProperty("milliseconds", int(took.count()));
}

// Names need to be unique within one instantiation only. TopLevelArray, for instance, occurs among
// both the argument and the configuration rows, which have different prefixes.
std::string row_name(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// --- Fixture builders ---------------------------------------------------------

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::string png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type) {
    // IHDR holds 13 bytes: width and height as big-endian 32-bit numbers, depth, colour type, then
    // compression, filter and interlace method, all three 0.
    return png_chunk("IHDR", be32(width) + be32(height) + char(depth) + char(colour_type) + std::string(3, '\0'));
}

// A PNG written chunk by chunk: `scanlines` are the raw rows with their
// filter bytes, compressed here; `plte` is added when not empty.
std::string raw_png(std::uint32_t width, std::uint32_t height, int depth, int colour_type, const std::string& plte,
                    const std::string& scanlines) {
    // zlib uses this variable both ways: it goes in as the room available, here the worst case for
    // this input, and comes back as the number of bytes produced. The string is cut to that number
    // afterwards, or the chunk would carry trailing zeros.
    uLongf size = compressBound(uLong(scanlines.size()));
    std::string idat(size, '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(scanlines.data()),
             uLong(scanlines.size()));
    idat.resize(size);
    std::string file = kPngSignature + png_ihdr(width, height, depth, colour_type);
    // A palette has to come before the pixel data, so PLTE goes between IHDR and IDAT.
    if (!plte.empty())
        file += png_chunk("PLTE", plte);
    return file + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// 45 bytes: the signature, IHDR and an empty IDAT chunk; no pixel data at all.
std::string header_only_png(std::uint32_t width, std::uint32_t height, int depth, int colour_type) {
    // A chunk costs 12 bytes beyond its data, so the total is 8 + (12 + 13) + 12 = 45. The row
    // that opens the huge image expects exactly this number as fileSize.
    return kPngSignature + png_ihdr(width, height, depth, colour_type) + png_chunk("IDAT", "");
}

std::string byte_array_text(const std::string& bytes) {
    // Converting to unsigned bytes first makes the signature's 0x89 the number 137. As a plain
    // char it can be negative.
    return byte_array_json(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Called once for the fixture and again for an expected fileSize or entry size, so the encoder has
// to give the same bytes each time. At 4 x 3 pixels it has room for the 2 x 2 rectangles used by
// the slice and crop rows.
std::string small_png() { return encode_png(sample_image(PixelLayout::Rgba8, 4, 3)); }
// The cuts further down look for marker 0xc0, the baseline frame header, so this has to stay a
// baseline JPEG.
std::string small_jpeg() { return encode_jpeg(sample_image(PixelLayout::Rgb8, 16, 16)); }

// Gives the position of the 0xff byte, so offsets added by callers count the two marker bytes as
// well. A missing marker is recorded as a failure without stopping, because ASSERT macros can't be
// used in a function that returns a value.
std::size_t find_marker(const std::string& jpeg, unsigned char marker) {
    std::string pattern{char(0xff), char(marker)};
    std::size_t at = jpeg.find(pattern);
    EXPECT_NE(at, std::string::npos) << "marker " << int(marker);
    return at;
}

// A progressive grey JPEG whose last scan (an AC refinement) is repeated
// until the file holds `scans` scans.
std::string many_scan_jpeg(int scans) {
    DecodedImage grey = sample_image(PixelLayout::Grey8, 16, 16);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output with malloc and grows it as
    // needed. The two variables hold the final address and length only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = grey.width;
    cinfo.image_height = grey.height;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so they come after it. The progression script
    // is built from the component setup made here and has to follow in turn.
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Grey8 has one byte per pixel and its rows lie back to back, so the row number times the
        // width is the offset.
        JSAMPROW row = grey.u8().data() + std::size_t(cinfo.next_scanline) * grey.width;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Read before the compressor is destroyed, as this tells how many scans the file already
    // holds.
    int written_scans = cinfo.num_scans;
    std::string file(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor doesn't release the memory destination's buffer. It came from
    // malloc and is freed here, after its bytes were copied into the string.
    std::free(buffer);

    // Within compressed data a 0xff byte is followed by a zero or a restart marker, so these two
    // pairs can't turn up by chance inside the scan. The part between them is the last scan with
    // its header. Its Huffman tables were defined earlier and remain in force for the copies.
    std::size_t last_scan = file.rfind(std::string{char(0xff), char(0xda)});
    std::size_t end = file.rfind(std::string{char(0xff), char(0xd9)});
    std::string scan = file.substr(last_scan, end - last_scan);
    std::string repeated;
    // Adds only what is missing: if the script produced 6 scans, asking for 5000 repeats the last
    // one 4994 times. Asking for no more than are there adds nothing.
    for (int i = written_scans; i < scans; ++i)
        repeated += scan;
    // The copies go in before the end marker, since a decoder stops reading there.
    return file.substr(0, end) + repeated + file.substr(end);
}

// A GIF made byte by byte: header, logical screen with a global colour
// table of two colours, then `body` and the trailer.
std::string raw_gif(std::uint16_t screen_width, std::uint16_t screen_height, const std::string& body) {
    ByteWriter gif;
    // 0x80 announces a global colour table of the smallest size, two entries. The two zeros are
    // the background index and the pixel aspect ratio.
    gif.text("GIF89a").u16(screen_width).u16(screen_height).u8(0x80).u8(0).u8(0);
    // Index 0 is black and index 1 is white, so any index from 2 upwards lies beyond the table.
    // The table is 6 bytes long and follows a 13-byte header, which puts the first frame at byte
    // 19.
    gif.bytes({0, 0, 0, 255, 255, 255});
    return gif.result() + body + ";";
}

// An image descriptor at (left, top) of width x height and its LZW data.
std::string gif_frame(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                      const std::vector<std::uint8_t>& lzw) {
    ByteWriter frame;
    // The comma is the image separator. After the rectangle, the 0 says that the frame has no
    // colour table of its own, and the 2 is the LZW minimum code size that the data constants
    // below are written for.
    frame.text(",").u16(left).u16(top).u16(width).u16(height).u8(0).u8(2);
    // All data go into one sub-block with a one-byte length, so at most 255 bytes fit. The closing
    // 0 is the empty sub-block that ends the frame.
    frame.u8(std::uint8_t(lzw.size())).bytes(lzw).u8(0);
    return frame.result();
}

// LZW codes (minimum code size 2, so 3-bit codes): clear, 0, 3, end.
// Index 3 lies beyond a two-colour table.
const std::vector<std::uint8_t> kLzwIndexes0And3 = {0xC4, 0x0A};
// Clear, 1, end: one pixel of index 1.
const std::vector<std::uint8_t> kLzwOnePixel = {0x0C, 0x05};

std::string rle_bmp(std::uint32_t compression, std::int32_t width, std::int32_t height,
                    const std::vector<std::uint8_t>& data) {
    ByteWriter palette;
    // Two entries of blue, green, red and a reserved byte: black and white. The data of the rows
    // use index 1 for their visible pixels.
    palette.bytes({0, 0, 0, 0, 255, 255, 255, 0});
    ByteWriter pixels;
    pixels.bytes(data);
    // Compression 1 is run-length data with 8 bits per pixel. Any other value passed here is given
    // 4 bits, which is right for compression 2.
    return bmp_file(
        bmp_info_header(width, height, compression == 1 ? 8 : 4, compression, std::uint32_t(data.size()), 2),
        palette.result(), pixels.result());
}

// A little-endian TIFF of one 8-bit grey strip: `entries` IFD entries at
// offset 8, then the pixels.
std::string grey_tiff(std::uint32_t width, std::uint32_t height) {
    ByteWriter tiff;
    tiff.text("II").u16(42).u32(8);
    tiff.u16(8);
    // Header 8, entry count 2, eight entries of 12 bytes, next-directory offset 4: the pixels
    // start at 8 + 2 + 96 + 4 = 110. Adding an entry means changing both this sum and the count
    // above it.
    std::uint32_t pixels_at = 8 + 2 + 8 * 12 + 4;
    // An entry is a tag, a type (3 for 16-bit, 4 for 32-bit), a count and a value, and the entries
    // go in ascending order of tag.
    tiff.u16(256).u16(4).u32(1).u32(width);
    tiff.u16(257).u16(4).u32(1).u32(height);
    // The value field is always four bytes wide. In little-endian order a 16-bit value sits in its
    // first two, so writing it as 32 bits gives the right result.
    tiff.u16(258).u16(3).u32(1).u32(8);
    tiff.u16(259).u16(3).u32(1).u32(1);
    tiff.u16(262).u16(3).u32(1).u32(1);
    tiff.u16(273).u16(4).u32(1).u32(pixels_at);
    tiff.u16(278).u16(4).u32(1).u32(height);
    // The strip's byte count. With one byte per pixel and no compression it equals the number of
    // pixels, and for a width of 0 it is 0 with no pixels behind it.
    tiff.u16(279).u16(4).u32(1).u32(width * height);
    // No further directory follows.
    tiff.u32(0);
    tiff.zeros(std::size_t(width) * height);
    return tiff.result();
}

// The one entry holds a complete PNG, so a valid entry leads to the PNG decoder. The sizes given
// here must match the image inside.
std::string small_ico() { return encode_ico({IcoEntry{small_png(), 4, 3, 32}}); }

// The ICO directory's one entry: bytes in resource at 14, offset at 18.
std::string ico_with(std::uint32_t size, std::uint32_t offset) {
    std::string ico = small_ico();
    ByteWriter patched;
    patched.text(ico);
    patched.patch_u32(14, size);
    // Image data normally start at 6 + 16 = 22, after the header and one entry. With offset 0 the
    // decoder meets the file's own first bytes, 00 00 01 00, which as a little-endian number are
    // 65536: the header size named in the message of the overlap row.
    patched.patch_u32(18, offset);
    return patched.result();
}

std::string export_args(const std::string& source, const std::string& output, const std::string& format = "png") {
    // The values are pasted in without escaping, so callers pass text that is already valid inside
    // a JSON string. The row with a NUL in the output path relies on this and writes its escape
    // sequence with a doubled backslash.
    return R"({"config":{"sourcePath":")" + source + R"(","format":")" + format + R"(","outputPath":")" + output +
           R"("}})";
}

std::string slices_args(const std::string& source, const std::string& output_dir,
                        const std::string& slice = R"({"name":"a","rect":[0,0,2,2],"enabled":true})") {
    // The standard slice is the top left 2 x 2 square, written as [x, y, width, height], and goes
    // to a.png in the output folder. With the overwrite strategy an existing entry of that name is
    // met head-on and not avoided by another name.
    return R"({"sourcePath":")" + source + R"(","outputDir":")" + output_dir + R"(","slices":[)" + slice +
           R"(],"defaultFormat":"png","conflictStrategy":"overwrite"})";
}

// --- Images -----------------------------------------------------------------

std::vector<Row> image_rows() {
    // The limit is 512 MiB. Export, crop, resize and slicing share this one text, so they must all
    // refuse the image in the same way.
    const std::string huge_text =
        "图片解码失败: an image of 2147483647 x 2147483647 pixels with 4 bytes per pixel exceeds the memory limit "
        "of 536870912 bytes";
    // 0x7fffffff is the largest width or height that PNG permits. Colour type 6 at depth 8 is
    // RGBA, which gives the 4 bytes per pixel in the message.
    auto huge = [](Sandbox& s) { s.put("huge.png", header_only_png(0x7fffffff, 0x7fffffff, 8, 6)); };
    // Takes a function and not the bytes themselves, so the fixture is built when its row runs.
    // Failed expectations in helpers such as find_marker are then charged to that row.
    auto put = [](std::string name, std::function<std::string()> bytes) {
        return [name, bytes](Sandbox& s) { s.put(name, bytes()); };
    };
    // The output is always out.png. Rows that should succeed list it among their writes, and rows
    // that should fail leave it out, which makes a stray or partial output file a failure.
    auto export_of = [](const std::string& name) { return export_args("{dir}/" + name, "{dir}/out.png"); };
    // Serves open_image and read_image_bytes alike, as both take a single path.
    auto open_of = [](const std::string& name) { return R"({"path":"{dir}/)" + name + R"("})"; };

    // open_image reads no further than the size, so damage in a header is tried through it, with
    // the size-reading prefix in the message. Damage in palettes or pixels appears only on
    // decoding and goes through export_image, with the decoding prefix. The rows that declare huge
    // sizes lower the allocation bound to 1 MiB, so an early large buffer fails them even if the
    // text is right.
    return {
        // Truncated at every header field.
        {"PngCutInTheSignature", put("a.png", [] { return truncated(small_png(), 4); }), "open_image", open_of("a.png"),
         fails("读取图片尺寸失败: unexpected end of file")},
        {"PngCutInTheHeaderChunk", put("a.png", [] { return truncated(small_png(), 8 + 8 + 6); }), "open_image",
         open_of("a.png"), fails("读取图片尺寸失败: unexpected end of file")},
        {"PngCutInThePixelData",
         put("a.png",
             [] {
                 std::string png = small_png();
                 // Ten bytes from the chunk's type name keep the 4 letters and 6 bytes of
                 // compressed data, so the header is whole and the pixels are not.
                 return truncated(png, png.find("IDAT") + 10);
             }),
         "export_image", export_of("a.png"), fails("图片解码失败: unexpected end of file")},
        {"BmpCutInTheFileHeader",
         put("a.bmp", [] { return truncated(encode_bmp24(sample_image(PixelLayout::Rgb8)), 9); }), "open_image",
         open_of("a.bmp"), fails("读取图片尺寸失败: truncated BMP file header")},
        {"BmpCutInTheInfoHeader",
         put("a.bmp", [] { return truncated(encode_bmp24(sample_image(PixelLayout::Rgb8)), 14 + 20); }), "open_image",
         open_of("a.bmp"), fails("读取图片尺寸失败: truncated BMP info header")},
        {"BmpCutInThePalette",
         put("a.bmp",
             [] {
                 // The full table would be 256 entries of 4 bytes. After the 14-byte file header
                 // and the 40-byte info header, 100 bytes of it remain, which is 25 entries.
                 return truncated(
                     bmp_file(bmp_info_header(4, 2, 8, 0), std::string(1024, '\x40'), std::string(8, '\1')),
                     14 + 40 + 100);
             }),
         "export_image", export_of("a.bmp"), fails("图片解码失败: truncated BMP colour table")},
        {"GifCutInTheHeader", put("a.gif", [] { return std::string("GIF8"); }), "open_image", open_of("a.gif"),
         fails("读取图片尺寸失败: unexpected end of file")},
        {"GifCutInTheLogicalScreen", put("a.gif", [] { return std::string("GIF89a\x04\0\x04", 9); }), "open_image",
         open_of("a.gif"), fails("读取图片尺寸失败: No screen descriptor detected")},
        {"GifCutInTheImageDescriptor",
         put("a.gif", [] { return truncated(raw_gif(2, 1, gif_frame(0, 0, 2, 1, kLzwOnePixel)), 13 + 6 + 5); }),
         "export_image", export_of("a.gif"), fails("图片解码失败: unexpected end of file")},
        {"JpegCutAfterTheStartMarker", put("a.jpg", [] { return std::string("\xff\xd8", 2); }), "open_image",
         open_of("a.jpg"), fails("读取图片尺寸失败: Premature end of input file")},
        {"JpegCutInTheFrameHeader",
         put("a.jpg",
             [] {
                 std::string jpeg = small_jpeg();
                 // Six bytes keep the marker, the segment length, the precision and the first half
                 // of the height, so the size can't be read.
                 return truncated(jpeg, find_marker(jpeg, 0xc0) + 6);
             }),
         "open_image", open_of("a.jpg"), fails("读取图片尺寸失败: Premature end of input file")},
        {"JpegCutInTheScanHeader",
         put("a.jpg",
             [] {
                 std::string jpeg = small_jpeg();
                 // Five bytes end just after the component count, before the list of components it
                 // announces.
                 return truncated(jpeg, find_marker(jpeg, 0xda) + 5);
             }),
         "export_image", export_of("a.jpg"), fails("图片解码失败: Premature end of input file")},
        {"JpegCutInTheScanData",
         put("a.jpg",
             [] {
                 std::string jpeg = small_jpeg();
                 // For three components the scan header takes 14 bytes, so 16 bytes of compressed
                 // data remain. Decoding starts properly and then runs out.
                 return truncated(jpeg, find_marker(jpeg, 0xda) + 30);
             }),
         "export_image", export_of("a.jpg"), fails("图片解码失败: Premature end of input file")},
        {"WebpCutInTheRiffHeader",
         put("a.webp", [] { return truncated(encode_webp(sample_image(PixelLayout::Rgba8)), 10); }), "open_image",
         open_of("a.webp"), fails("读取图片尺寸失败: not enough data: the WebP file is truncated")},
        {"WebpCutInTheLosslessHeader",
         put("a.webp", [] { return truncated(encode_webp(sample_image(PixelLayout::Rgba8)), 12 + 8 + 3); }),
         "open_image", open_of("a.webp"), fails("读取图片尺寸失败: not enough data: the WebP file is truncated")},
        {"TiffCutInTheDirectory", put("a.tif", [] { return truncated(grey_tiff(4, 2), 8 + 2 + 3 * 12); }), "open_image",
         open_of("a.tif"), fails("读取图片尺寸失败: TIFFFetchDirectory: image: Can not read TIFF directory")},
        {"TiffDirectoryBeyondTheEnd",
         put("a.tif",
             [] {
                 ByteWriter tiff;
                 tiff.text(grey_tiff(4, 2));
                 // Bytes 4 to 7 hold the offset of the first directory. The new value is far
                 // beyond the end of this tiny file, so not even the entry count can be read.
                 tiff.patch_u32(4, 0x7ffffff0);
                 return tiff.result();
             }),
         "export_image", export_of("a.tif"),
         fails("图片解码失败: TIFFFetchDirectory: image: Can not read TIFF directory count")},
        {"IcoCutInTheDirectory", put("a.ico", [] { return truncated(small_ico(), 6 + 10); }), "open_image",
         open_of("a.ico"), fails("读取图片尺寸失败: truncated ICO directory")},

        // Wrong signature for the extension.
        {"TextNamedPng", put("a.png", [] { return std::string("hello, this is text"); }), "export_image",
         export_of("a.png"), fails("图片解码失败: Not a PNG file")},
        {"TextNamedJpeg", put("a.jpg", [] { return std::string("hello, this is text"); }), "open_image",
         open_of("a.jpg"), fails("读取图片尺寸失败: Not a JPEG file: starts with 0x68 0x65")},
        {"JpegNamedPngOpensAsJpeg", put("a.png", small_jpeg), "open_image", open_of("a.png"),
         succeeds_with(R"("width":16,"height":16,"format":"jpeg")")},
        {"JpegNamedPngExports",
         put("a.png", small_jpeg),
         "export_image",
         export_of("a.png"),
         succeeds_with(R"("width":16,"height":16})"),
         {"out.png"}},

        // Sizes a tiny file declares: the header reads, decoding refuses
        // before allocating.
        {"HugePngOpensFromItsHeader",
         huge,
         "open_image",
         open_of("huge.png"),
         succeeds(R"({"path":"{dir}/huge.png","fileName":"huge.png","width":2147483647,"height":2147483647,)"
                  R"("format":"png","fileSize":45})"),
         {},
         Via::Table,
         1u << 20},
        {"HugePngBytesAreReadAsTheyAre",
         huge,
         "read_image_bytes",
         open_of("huge.png"),
         succeeds(byte_array_text(header_only_png(0x7fffffff, 0x7fffffff, 8, 6))),
         {},
         Via::Table,
         1u << 20},
        {"HugePngExport", huge, "export_image", export_of("huge.png"), fails(huge_text), {}, Via::Table, 1u << 20},
        {"HugePngCrop",
         huge,
         "crop_image",
         R"({"sourcePath":"{dir}/huge.png","x":0,"y":0,"width":1,"height":1})",
         fails(huge_text),
         {},
         Via::Table,
         1u << 20},
        {"HugePngResize",
         huge,
         "resize_image",
         R"({"config":{"sourcePath":"{dir}/huge.png","targetWidth":2,"targetHeight":2,"filter":"nearest"}})",
         fails(huge_text),
         {},
         Via::Table,
         1u << 20},
        {"HugePngSlices",
         [huge](Sandbox& s) {
             huge(s);
             // The output folder is there from the start, so the row can demand that nothing
             // changes at all: the refusal concerns the source as a whole and isn't reported slice
             // by slice.
             s.folder("out");
         },
         "export_slices",
         slices_args("{dir}/huge.png", "{dir}/out"),
         fails(huge_text),
         {},
         Via::Table,
         1u << 20},
        {"HugeSixteenBitPngOverflowsTheByteCount",
         put("huge.png", [] { return header_only_png(0x7fffffff, 0x7fffffff, 16, 6); }),
         "export_image",
         export_of("huge.png"),
         fails("图片解码失败: an image of 2147483647 x 2147483647 pixels with 8 bytes per pixel exceeds the memory "
               "limit of 536870912 bytes"),
         {},
         Via::Table,
         1u << 20},
        {"HugeGifScreen",
         put("huge.gif", [] { return raw_gif(65535, 65535, gif_frame(0, 0, 2, 1, kLzwIndexes0And3)); }),
         "export_image",
         export_of("huge.gif"),
         fails("图片解码失败: an image of 65535 x 65535 pixels with 4 bytes per pixel exceeds the memory limit of "
               "536870912 bytes"),
         {},
         Via::Table,
         1u << 20},
        {"HugeBmpWidth",
         put("huge.bmp", [] { return bmp_file(bmp_info_header(0x7fffffff, 1, 24, 0), {}, "\0\0\0\0"); }),
         "export_image",
         export_of("huge.bmp"),
         fails("图片解码失败: an image of 2147483647 x 1 pixels with 3 bytes per pixel exceeds the memory limit of "
               "536870912 bytes"),
         {},
         Via::Table,
         1u << 20},

        // Palette indexes beyond the table: black (BMP, PNG) or transparent
        // (GIF), never a read past the table.
        {"PngPaletteIndexOutOfRange",
         put("a.png",
             [] { return raw_png(2, 1, 8, 3, std::string("\xff\0\0\0\xff\0", 6), std::string("\0\0\xc8", 3)); }),
         "export_image",
         export_of("a.png"),
         succeeds_with(R"("width":2,"height":1})"),
         {"out.png"}},
        {"GifPaletteIndexOutOfRange",
         put("a.gif", [] { return raw_gif(2, 1, gif_frame(0, 0, 2, 1, kLzwIndexes0And3)); }),
         "export_image",
         export_of("a.gif"),
         succeeds_with(R"("width":2,"height":1})"),
         {"out.png"}},
        {"BmpPaletteIndexOutOfRange",
         put("a.bmp",
             [] {
                 // The row holds index 1, then 0xc8 = 200 against a table of two, then two bytes
                 // of padding to reach a multiple of four.
                 return bmp_file(bmp_info_header(2, 1, 8, 0, 0, 2), std::string("\0\0\0\0\xff\xff\xff\0", 8),
                                 std::string("\x01\xc8\0\0", 4));
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":2,"height":1})"),
         {"out.png"}},

        // No pixels at all.
        {"PngZeroWidth", put("a.png", [] { return raw_png(0, 1, 8, 0, "", std::string(2, '\0')); }), "open_image",
         open_of("a.png"), fails("读取图片尺寸失败: Invalid IHDR data")},
        {"BmpZeroHeight", put("a.bmp", [] { return bmp_file(bmp_info_header(4, 0, 24, 0), {}, {}); }), "export_image",
         export_of("a.bmp"), fails("图片解码失败: invalid BMP height")},
        {"GifZeroScreen", put("a.gif", [] { return raw_gif(0, 0, gif_frame(0, 0, 1, 1, kLzwOnePixel)); }),
         "export_image", export_of("a.gif"), fails("图片解码失败: the image has no pixels (0 x 0)")},
        {"JpegZeroHeight",
         put("a.jpg",
             [] {
                 std::string jpeg = small_jpeg();
                 std::size_t sof = find_marker(jpeg, 0xc0);
                 // From the start of the marker: 2 bytes of marker, 2 of length, 1 of precision,
                 // then the height at 5 and 6. A height of 0 would mean that a later DNL marker
                 // supplies it.
                 jpeg[sof + 5] = jpeg[sof + 6] = '\0';
                 return jpeg;
             }),
         "export_image", export_of("a.jpg"), fails("图片解码失败: Empty JPEG image (DNL not supported)")},
        {"TiffZeroWidth", put("a.tif", [] { return grey_tiff(0, 2); }), "export_image", export_of("a.tif"),
         fails("图片解码失败: TIFFScanlineSize64: Computed scanline size is zero")},

        // Run-length data that runs past its row or its image: clipped.
        {"BmpRle8RunPastTheRow",
         put("a.bmp",
             [] {
                 // A pair is a count and an index: 200 pixels in a row of 4. Then come end of line
                 // (0, 0), a full second row (4, 1) and end of bitmap (0, 1).
                 return rle_bmp(1, 4, 2, {200, 1, 0, 0, 4, 1, 0, 1});
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":4,"height":2})"),
         {"out.png"}},
        {"BmpRle8AbsoluteRunPastTheRow",
         put("a.bmp",
             [] {
                 // A 0 followed by 7 announces seven literal pixels for a row of 4. As seven is
                 // odd, one padding byte follows them before the end of line, and a reader that
                 // clips the pixels must still step over all eight bytes.
                 return rle_bmp(1, 4, 2, {0, 7, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1});
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":4,"height":2})"),
         {"out.png"}},
        {"BmpRle8DeltaPastTheImage",
         put("a.bmp",
             [] {
                 // After two pixels, (0, 2, 255, 255) moves 255 to the right and 255 rows on,
                 // outside the 4 x 2 image. The run of 4 that follows therefore has nowhere to go.
                 return rle_bmp(1, 4, 2, {2, 1, 0, 2, 255, 255, 4, 1, 0, 1});
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":4,"height":2})"),
         {"out.png"}},
        {"BmpRle4RunsPastTheRow",
         put("a.bmp",
             [] {
                 // Two pixels share a byte here. The first run gives 9 pixels alternating between
                 // 1 and 0 in a row of 3. The literal run of 9 takes 5 bytes and one of padding.
                 return rle_bmp(2, 3, 2, {9, 0x10, 0, 0, 0, 9, 0x11, 0x11, 0x11, 0x11, 0x10, 0, 0, 1});
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":3,"height":2})"),
         {"out.png"}},
        {"BmpRle4DeltaPastTheRow",
         put("a.bmp",
             [] {
                 // The move goes 200 to the right and 0 rows on, so the row number stays valid and
                 // the column alone is out of range when the run of two arrives.
                 return rle_bmp(2, 3, 2, {0, 2, 200, 0, 2, 0x11, 0, 1});
             }),
         "export_image",
         export_of("a.bmp"),
         succeeds_with(R"("width":3,"height":2})"),
         {"out.png"}},
        {"BmpRleAbsoluteRunPastTheData",
         put("a.bmp",
             [] {
                 // Announces 200 literal pixels and supplies 3. Unlike a run that is too long for
                 // its row, this can't be clipped, because the bytes to read don't exist.
                 return rle_bmp(1, 4, 2, {0, 200, 1, 1, 1});
             }),
         "export_image", export_of("a.bmp"), fails("图片解码失败: truncated BMP RLE data")},
        {"BmpRleEndsBeforeTheLastRow",
         put("a.bmp",
             [] {
                 // One full row and an end of line, but neither a second row nor an end of bitmap.
                 // The rows above that leave pixels unset do close with (0, 1) and are accepted,
                 // so that code makes the difference.
                 return rle_bmp(1, 4, 2, {4, 1, 0, 0});
             }),
         "export_image", export_of("a.bmp"), fails("图片解码失败: truncated BMP RLE data")},

        // Icon entries that point outside the file.
        {"IcoEntryOffsetBeyondTheEnd",
         put("a.ico", [] { return ico_with(std::uint32_t(small_png().size()), 1u << 30); }), "open_image",
         open_of("a.ico"), fails("读取图片尺寸失败: an ICO entry lies beyond the end of the file")},
        {"IcoEntrySizeBeyondTheEnd", put("a.ico", [] { return ico_with(0xffffffff, 22); }), "export_image",
         export_of("a.ico"), fails("图片解码失败: an ICO entry lies beyond the end of the file")},
        {"IcoEntryOverlapsTheDirectory", put("a.ico", [] { return ico_with(std::uint32_t(small_png().size()), 0); }),
         "export_image", export_of("a.ico"), fails("图片解码失败: unsupported BMP info header size 65536")},

        // Animation oddities.
        {"GifFrameOutsideTheScreen",
         put("a.gif", [] { return raw_gif(2, 2, gif_frame(500, 500, 1, 1, kLzwOnePixel)); }),
         "export_image",
         export_of("a.gif"),
         succeeds_with(R"("width":2,"height":2})"),
         {"out.png"}},
        {"GifWithoutFrames", put("a.gif", [] { return raw_gif(2, 2, ""); }), "export_image", export_of("a.gif"),
         fails("图片解码失败: the file holds no image")},
        {"WebpFrameOutsideTheCanvas",
         put("a.webp",
             [] { return webp_animation(encode_webp(sample_image(PixelLayout::Rgba8, 2, 2)), 4, 4, 1000, 1000); }),
         "export_image",
         export_of("a.webp"),
         succeeds_with(R"("width":4,"height":4})"),
         {"out.png"}},
        {"WebpAnimationWithoutFrames",
         put("a.webp",
             [] {
                 ByteWriter webp;
                 // The RIFF size counts what follows it: 4 for "WEBP", 8 + 10 for the VP8X chunk
                 // and 8 + 6 for ANIM.
                 webp.text("RIFF").u32(4 + 18 + 14).text("WEBP");
                 // Flag 0x02 marks an animation. The canvas is stored as 24-bit values less one,
                 // so 3 followed by a 16-bit 0 means 4 pixels, for the width and again for the
                 // height.
                 webp.text("VP8X").u32(10).u8(0x02).zeros(3).u8(3).u16(0).u8(3).u16(0);
                 // Background colour and loop count, and then the file ends where frames would
                 // begin.
                 webp.text("ANIM").u32(6).u32(0).u16(0);
                 return webp.result();
             }),
         "export_image", export_of("a.webp"), fails("图片解码失败: the WebP animation has no frames")},

        // A progressive file of thousands of scans stops at the scan limit.
        {"JpegWithThousandsOfScans", put("a.jpg", [] { return many_scan_jpeg(5000); }), "export_image",
         export_of("a.jpg"), fails("图片解码失败: the JPEG file has more than 100 scans")},
    };
}

INSTANTIATE_TEST_SUITE_P(Images, BadInput, testing::ValuesIn(image_rows()), row_name);

// --- JSON arguments -------------------------------------------------------------

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    // Plain loops, so that building the text doesn't itself recurse: nested(2, "[", "]") gives
    // "[[]]". With objects the innermost one has no value and would be a syntax error, but the
    // depth is refused long before the parser gets there.
    std::string text;
    text.reserve(depth * (open.size() + close.size()));
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::vector<Row> argument_rows() {
    // A valid source and an existing output folder, so the arguments are the sole thing wrong in
    // these rows. All of them are failures without permitted writes, so no output may appear.
    auto source = [](Sandbox& s) {
        s.put("a.png", small_png());
        s.folder("out");
    };
    // Has to stay equal, character for character, to the default slice of slices_args. The rows
    // find it by text search, and with a different spelling nothing would be replaced and the
    // arguments would remain valid.
    const std::string slice = R"({"name":"a","rect":[0,0,2,2],"enabled":true})";
    // Frames the cause with the argument's key and the command, as the messages for wrong
    // arguments do. The key is the top-level one, even if the fault is deeper: a bad crop inside
    // the record is reported under `config`.
    auto arg = [](const std::string& key, const std::string& command, const std::string& cause) {
        return fails("invalid args `" + key + "` for command `" + command + "`: " + cause);
    };
    auto crop_with = [](const std::string& field, const std::string& value) {
        std::string args = R"({"sourcePath":"{dir}/a.png","x":0,"y":0,"width":2,"height":2})";
        // Searches for the field together with its default, 0 for x and y and 2 for the sizes, and
        // puts raw JSON in its place. crop_with("x", "-1") turns "x":0 into "x":-1 and leaves the
        // other fields valid. Changing a default above means changing it here too.
        return replace_all(args, "\"" + field + "\":" + (field == "x" || field == "y" ? "0" : "2"),
                           "\"" + field + "\":" + value);
    };
    // The prefix is the one call_table adds when parsing fails. The command doesn't run in these
    // rows, so the one they name makes no difference to the answer.
    auto parse_failure = [](const std::string& cause) { return fails("ARGS is not valid JSON: " + cause); };

    // The depth limit counts all levels: 127 arrays inside the outer object are exactly 128 and
    // pass the parser, after which the type is what fails. Of the numbers, 4294967296 is one more
    // than 32 bits hold, and 18446744073709551616 exceeds 64 bits, so it arrives as a floating
    // point value and is refused by type. Columns in the parser's messages count from 1: in
    // {"path":"a the letter a is at 10, so the bad byte after it is at 11.
    return {
        // Wrong types at every level.
        {"TopLevelArray", source, "open_image", R"(["{dir}/a.png"])",
         arg("path", "open_image", "command open_image missing required key path")},
        {"TopLevelString", source, "export_image", R"("{dir}/a.png")",
         arg("config", "export_image", "command export_image missing required key config")},
        {"TopLevelNull", source, "crop_image", "null",
         arg("sourcePath", "crop_image", "command crop_image missing required key sourcePath")},
        {"PathIsNull", source, "open_image", R"({"path":null})",
         arg("path", "open_image", "invalid type: null, expected a string")},
        {"RecordIsANumber", source, "export_image", R"({"config":5})",
         arg("config", "export_image", "invalid type: integer `5`, expected struct ExportConfig")},
        {"RecordFieldIsAString", source, "export_image",
         R"({"config":{"sourcePath":"{dir}/a.png","crop":"0,0,1,1","format":"png","outputPath":"{dir}/b.png"}})",
         arg("config", "export_image", R"(invalid type: string "0,0,1,1", expected struct CropRect)")},
        {"NestedRecordFieldIsAString", source, "export_image",
         R"({"config":{"sourcePath":"{dir}/a.png","resize":{"resizeEnabled":true,"resizeMode":"width",)"
         R"("resizeValue":"100","resizeFilter":"nearest"},"format":"png","outputPath":"{dir}/b.png"}})",
         arg("config", "export_image", R"(invalid type: string "100", expected f64)")},
        {"RecordAsAShortArray", source, "export_image",
         R"({"config":{"sourcePath":"{dir}/a.png","crop":[0,0,1],"format":"png","outputPath":"{dir}/b.png"}})",
         arg("config", "export_image", "invalid length 3, expected struct CropRect with 4 elements")},
        {"SlicesElementIsANumber", source, "export_slices",
         replace_all(slices_args("{dir}/a.png", "{dir}/out"), slice, slice + ",5"),
         arg("slices", "export_slices", "invalid type: integer `5`, expected struct SliceExportItem")},
        {"SlicesElementRectFieldIsAString", source, "export_slices",
         slices_args("{dir}/a.png", "{dir}/out",
                     R"({"name":"a","rect":{"x":"0","y":0,"width":2,"height":2},"enabled":true})"),
         arg("slices", "export_slices", R"(invalid type: string "0", expected u32)")},
        {"SlicesElementEnabledIsAString", source, "export_slices",
         slices_args("{dir}/a.png", "{dir}/out", R"({"name":"a","rect":[0,0,2,2],"enabled":"true"})"),
         arg("slices", "export_slices", R"(invalid type: string "true", expected a boolean)")},
        {"SlicesIsAnObject", source, "export_slices",
         replace_all(slices_args("{dir}/a.png", "{dir}/out"), "[" + slice + "]", slice),
         arg("slices", "export_slices", "invalid type: map, expected a sequence")},
        {"FormatInCapitals", source, "export_image", export_args("{dir}/a.png", "{dir}/b.png", "PNG"),
         arg("config", "export_image",
             "unknown variant `PNG`, expected one of `png`, `jpeg`, `webp`, `gif`, `bmp`, `tiff`")},
        {"SliceFormatOverrideCapitalised", source, "export_slices",
         slices_args("{dir}/a.png", "{dir}/out",
                     R"({"name":"a","rect":[0,0,2,2],"enabled":true,"formatOverride":"Jpeg"})"),
         arg("slices", "export_slices",
             "unknown variant `Jpeg`, expected one of `png`, `jpeg`, `webp`, `gif`, `bmp`, `tiff`")},

        // Depth: refused by the parser before any value is built that would
        // recurse once per level when copied or printed.
        {"HundredThousandNestedArrays", source, "open_image", R"({"path":)" + nested(100000, "[", "]") + "}",
         parse_failure("arrays and objects nested more than 128 levels deep")},
        {"HundredThousandNestedObjects", source, "open_image", nested(100000, R"({"a":)", "}"),
         parse_failure("arrays and objects nested more than 128 levels deep")},
        {"NestingAtTheLimitIsReadAsAValue", source, "open_image", R"({"path":)" + nested(127, "[", "]") + "}",
         arg("path", "open_image", "invalid type: sequence, expected a string")},

        // Numbers beyond their fields.
        {"NumberBeyondDouble", source, "crop_image", crop_with("x", "1e400"),
         parse_failure("number overflow parsing '1e400'")},
        {"TwoToTheSixtyFour", source, "crop_image", crop_with("width", "18446744073709551616"),
         arg("width", "crop_image", "invalid type: floating point `1.8446744073709552e+19`, expected u32")},
        {"JustPastThirtyTwoBits", source, "crop_image", crop_with("height", "4294967296"),
         arg("height", "crop_image", "invalid value: integer `4294967296`, expected u32")},
        {"MinusOneForUnsigned", source, "crop_image", crop_with("x", "-1"),
         arg("x", "crop_image", "invalid value: integer `-1`, expected u32")},
        {"FractionForInteger", source, "crop_image", crop_with("y", "10.0"),
         arg("y", "crop_image", "invalid type: floating point `10.0`, expected u32")},
        {"QualityPastEightBits", source, "export_image",
         R"({"config":{"sourcePath":"{dir}/a.png","format":"jpeg","quality":256,"outputPath":"{dir}/b.jpg"}})",
         arg("config", "export_image", "invalid value: integer `256`, expected u8")},

        // Text that is not UTF-8, or not whole.
        // The parser quotes what it read, the offending byte included.
        {"InvalidUtf8InAPath", source, "open_image", "{\"path\":\"a\xff.png\"}",
         parse_failure("parse error at line 1, column 11: syntax error while parsing value - invalid string: "
                       "ill-formed UTF-8 byte; last read: '\"a\xff'")},
        {"OverlongUtf8InAPath", source, "open_image", "{\"path\":\"\xc0\xaf\"}",
         parse_failure("parse error at line 1, column 10: syntax error while parsing value - invalid string: "
                       "ill-formed UTF-8 byte; last read: '\"\xc0'")},
        {"LoneSurrogateEscape", source, "open_image", R"({"path":"\ud800.png"})",
         parse_failure("parse error at line 1, column 16: syntax error while parsing value - invalid string: "
                       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800.'")},
        {"EmptyText", source, "open_image", "",
         parse_failure("parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
                       "input; expected '[', '{', or a literal")},
        {"TrailingContent", source, "open_image", R"({"path":"a.png"} x)",
         parse_failure("parse error at line 1, column 18: syntax error while parsing value - invalid literal; "
                       "last read: '\"a.png\"} x'; expected end of input")},

        // The same key twice.
        {"DuplicateTopLevelKey", source, "open_image", R"({"path":"{dir}/a.png","path":"{dir}/b.png"})",
         parse_failure("duplicate field `path`")},
        {"DuplicateNestedKey", source, "export_image",
         R"({"config":{"sourcePath":"{dir}/a.png","format":"png","format":"jpeg","outputPath":"{dir}/b.png"}})",
         parse_failure("duplicate field `format`")},
    };
}

// The rows are copied into the suite and their lambdas with them, which is why those capture by
// value: the locals of argument_rows are gone when the tests run.
INSTANTIATE_TEST_SUITE_P(Arguments, BadInput, testing::ValuesIn(argument_rows()), row_name);

// --- Configuration files ---------------------------------------------------------

std::vector<Row> config_rows() {
    // The file is written as raw text, so it can hold what a proper save would not produce: an
    // empty file, a byte-order mark or broken UTF-8.
    auto config = [](std::string text) { return [text](Sandbox& s) { s.config(text); }; };
    // The prefix tells the user that the file couldn't be parsed and has been backed up, so rows
    // that use it also list the backup among their writes.
    auto damaged = [](const std::string& cause) { return fails("配置文件解析失败，已备份: " + cause); };
    // Permits the backup alone. The damaged config.json isn't covered by it and must be found
    // unchanged after the call, so it may be neither moved away nor replaced by defaults.
    const std::vector<std::string> backup = {"app_data/config.json.bak"};
    const std::string saved = R"({
  "recentFiles": [
    "/a.png"
  ],
  "theme": "dark"
})";

    // There are two kinds of failure here. A file that was read but makes no sense is backed up
    // and reported as damaged. One that couldn't be read as text, through invalid UTF-8 or because
    // it is a folder, gets the reading prefix and no backup, so those two rows permit no writes.
    return {
        {"NotJson", config("{oops"), "load_config", "{}",
         damaged("parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last "
                 "read: '{o'; expected string literal"),
         backup},
        {"Truncated", config(saved.substr(0, 30)), "load_config", "{}",
         damaged("parse error at line 3, column 10: syntax error while parsing value - invalid string: missing "
                 "closing quote; last read: '\"/a.p'"),
         backup},
        {"EmptyFile", config(""), "load_config", "{}",
         damaged("parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal"),
         backup},
        {"TopLevelArray", config("[1,2]"), "load_config", "{}",
         damaged("invalid length 2, expected struct AppConfig with 14 elements"), backup},
        {"TopLevelString", config(R"("dark")"), "load_config", "{}",
         damaged(R"(invalid type: string "dark", expected struct AppConfig)"), backup},
        {"FieldOfTheWrongType", config(R"({"theme":1})"), "load_config", "{}",
         damaged("invalid type: integer `1`, expected one of `light`, `dark`, `auto`"), backup},
        {"NestedFieldOfTheWrongType", config(R"({"windowSize":{"width":"800","height":600}})"), "load_config", "{}",
         damaged(R"(invalid type: string "800", expected u32)"), backup},
        {"ByteOrderMark", config("\xEF\xBB\xBF{}"), "load_config", "{}",
         damaged("parse error at line 1, column 1: unexpected byte-order mark"), backup},
        {"InvalidUtf8", config("{\"canvasBgMode\":\"\xff\"}"), "load_config", "{}",
         fails("读取配置文件失败: stream did not contain valid UTF-8")},
        {"DuplicateKeys", config(R"({"theme":"dark","theme":"light"})"), "load_config", "{}",
         damaged("duplicate field `theme`"), backup},
        {"DeeplyNested", config(R"({"recentFiles":)" + nested(100000, "[", "]") + "}"), "load_config", "{}",
         damaged("arrays and objects nested more than 128 levels deep"), backup},
        {"HundredMegabytes",
         [](Sandbox& s) {
             s.config("");
             // Growing the empty file fills it with zeros without writing 100 MiB from the test.
             // The default allocation bound is 64 MiB, so a command that first read the whole file
             // into one buffer would fail the row even with the right message.
             fs::resize_file(s.root() / "app_data/config.json", 100u * 1024 * 1024);
         },
         "load_config", "{}", damaged("the file holds 104857600 bytes, more than the 1048576 a settings file may hold"),
         backup},
        {"NulInAString", config(R"({"canvasBgMode":"a\u0000b"})"), "load_config", "{}",
         damaged(R"(invalid value: string "a\u0000b", expected a string without NUL characters)"), backup},
        {"PathIsAFolder", [](Sandbox& s) { s.folder("app_data/config.json"); }, "load_config", "{}",
         fails("读取配置文件失败: Is a directory (os error 21)")},
    };
}

INSTANTIATE_TEST_SUITE_P(Config, BadInput, testing::ValuesIn(config_rows()), row_name);

// --- Paths -----------------------------------------------------------------------

std::vector<Row> path_rows() {
    auto source = [](Sandbox& s) { s.put("a.png", small_png()); };
    // Puts the usual source in place and then the row's own additions, so rows about a bad output
    // still start from a readable input.
    auto with = [](std::function<void(Sandbox&)> more) {
        return [more](Sandbox& s) {
            s.put("a.png", small_png());
            more(s);
        };
    };
    // 304 bytes in one name, where Linux file systems commonly stop at 255, while the path as a
    // whole stays short.
    const std::string long_name = std::string(300, 'n') + ".png";
    std::string long_path = "{dir}";
    // Each part is a slash and 200 letters, so 21 of them make 4221 bytes, past the 4096 of a
    // path, while no single name is over 255. That separates this limit from the one above.
    for (int i = 0; i < 21; ++i)
        long_path += "/" + std::string(200, 'd');
    long_path += "/b.png";
    // The accent is a character of its own after the e. The reply has to give back the same bytes,
    // so a program that merged the two into a single character would fail.
    const std::string unicode = "图片 🐱 e\u0301";  // CJK, an emoji and a combining accent
    const std::string overwrite_a = R"("conflictStrategy":"overwrite")";

    // A failure can surface in two ways. If the output folder can't be made, export_slices fails
    // as a whole. If only a slice's file can't be written, the command succeeds and lists the
    // slice under failures. The row with sub/../b.png shows that paths aren't shortened as text:
    // the system looks for sub first, and it is missing. Where a folder such as b.png or out/a.png
    // is in the way, the file kept inside it must be there afterwards.
    return {
        // Unicode names work.
        {"UnicodeNameOpens", [unicode](Sandbox& s) { s.put(unicode + ".png", small_png()); }, "open_image",
         R"({"path":"{dir}/)" + unicode + R"(.png"})",
         succeeds(R"({"path":"{dir}/)" + unicode + R"(.png","fileName":")" + unicode +
                  R"(.png","width":4,"height":3,"format":"png","fileSize":)" + std::to_string(small_png().size()) +
                  "}")},
        {"UnicodeNamesExport",
         [unicode](Sandbox& s) { s.put(unicode + ".png", small_png()); },
         "export_image",
         export_args("{dir}/" + unicode + ".png", "{dir}/导出 ✨ n\u0303.jpg", "jpeg"),
         succeeds_with(R"({"path":"{dir}/导出 ✨ n)"
                       "\u0303"
                       R"(.jpg","fileSize":)"),
         {"导出 ✨ n\u0303.jpg"}},
        {"UnicodeSliceFolderAndName",
         source,
         "export_slices",
         slices_args("{dir}/a.png", "{dir}/切片 🍰", R"({"name":"部分 ①","rect":[0,0,2,2],"enabled":true})"),
         succeeds_with(R"("failedCount":0,"skippedCount":0,"outputDir":"{dir}/切片 🍰")"),
         {"切片 🍰"}},

        // Names and paths longer than the system takes.
        {"InputComponentOver255Bytes", source, "open_image", R"({"path":"{dir}/)" + long_name + R"("})",
         fails("文件不存在: {dir}/" + long_name)},
        {"OutputComponentOver255Bytes", source, "export_image", export_args("{dir}/a.png", "{dir}/" + long_name),
         fails("创建文件失败: File name too long (os error 36)")},
        {"InputPathOver4096Bytes", source, "read_image_bytes", R"({"path":")" + long_path + R"("})",
         fails("读取文件失败: File name too long (os error 36)")},
        {"OutputPathOver4096Bytes", source, "export_image", export_args("{dir}/a.png", long_path),
         fails("创建文件失败: File name too long (os error 36)")},

        // Relative paths are relative to the current folder.
        {"RelativeInputAndOutput",
         source,
         "export_image",
         export_args("a.png", "./b.png"),
         succeeds_with(R"({"path":"./b.png","fileSize":)"),
         {"b.png"}},
        {"RelativeOutputThroughAMissingFolder", source, "export_image", export_args("a.png", "sub/../b.png"),
         fails("创建文件失败: No such file or directory (os error 2)")},
        {"RelativeMissingInput", source, "open_image", R"({"path":"no/such.png"})", fails("文件不存在: no/such.png")},

        // Trailing separators.
        {"InputWithTrailingSeparator", source, "open_image", R"({"path":"{dir}/a.png/"})",
         fails("文件不存在: {dir}/a.png/")},
        {"OutputWithTrailingSeparator", source, "export_image", export_args("{dir}/a.png", "{dir}/b.png/"),
         fails("创建文件失败: Is a directory (os error 21)")},
        {"OutputFolderWithTrailingSeparator",
         with([](Sandbox& s) { s.folder("out"); }),
         "export_slices",
         slices_args("{dir}/a.png", "{dir}/out/"),
         succeeds_with(R"("outputDir":"{dir}/out/")"),
         {"out/a.png"}},

        // A folder where a file belongs.
        {"FolderAsInputToOpen", [](Sandbox& s) { s.folder("f.png"); }, "open_image", R"({"path":"{dir}/f.png"})",
         fails("无法打开文件: Is a directory (os error 21)")},
        {"FolderAsInputToExport", [](Sandbox& s) { s.folder("f.png"); }, "export_image",
         export_args("{dir}/f.png", "{dir}/b.png"), fails("无法打开文件: Is a directory (os error 21)")},
        {"FolderAsInputToRead", [](Sandbox& s) { s.folder("f.png"); }, "read_image_bytes", R"({"path":"{dir}/f.png"})",
         fails("读取文件失败: Is a directory (os error 21)")},
        {"FolderAsOutput", with([](Sandbox& s) { s.put("b.png/keep.txt", "kept"); }), "export_image",
         export_args("{dir}/a.png", "{dir}/b.png"), fails("创建文件失败: Is a directory (os error 21)")},
        {"FolderWhereASliceGoes", with([](Sandbox& s) { s.put("out/a.png/keep.txt", "kept"); }), "export_slices",
         slices_args("{dir}/a.png", "{dir}/out"),
         succeeds(
             R"({"successCount":0,"failedCount":1,"skippedCount":0,"outputDir":"{dir}/out","totalSize":0,)"
             R"x("failures":[{"index":0,"fileName":"a.png","error":"创建文件失败: Is a directory (os error 21)"}]})x")},

        // A file where a folder belongs.
        {"FileAsOutputFolder", with([](Sandbox& s) { s.put("out", "a file"); }), "export_slices",
         slices_args("{dir}/a.png", "{dir}/out"), fails("创建输出目录失败: Not a directory (os error 20)")},
        {"FileAsParentOfTheOutput", source, "export_image", export_args("{dir}/a.png", "{dir}/a.png/b.png"),
         fails("创建文件失败: Not a directory (os error 20)")},
        {"FileAsParentOfTheInput", source, "read_image_bytes", R"({"path":"{dir}/a.png/b.png"})",
         fails("读取文件失败: Not a directory (os error 20)")},
        {"FileAsParentOfTheOutputFolder", source, "export_slices", slices_args("{dir}/a.png", "{dir}/a.png/out"),
         fails("创建输出目录失败: Not a directory (os error 20)")},

        // A FIFO is never waited on, as input or as output.
        {"FifoAsInputToOpen", [](Sandbox& s) { ASSERT_EQ(::mkfifo(s.at("p.png").c_str(), 0600), 0); }, "open_image",
         R"({"path":"{dir}/p.png"})", fails("无法打开文件: not a regular file")},
        {"FifoAsInputToRead", [](Sandbox& s) { ASSERT_EQ(::mkfifo(s.at("p.png").c_str(), 0600), 0); },
         "read_image_bytes", R"({"path":"{dir}/p.png"})", fails("读取文件失败: not a regular file")},
        {"FifoAsInputToExport", [](Sandbox& s) { ASSERT_EQ(::mkfifo(s.at("p.png").c_str(), 0600), 0); }, "export_image",
         export_args("{dir}/p.png", "{dir}/b.png"), fails("无法打开文件: not a regular file")},
        {"FifoAsOutput", with([](Sandbox& s) { ASSERT_EQ(::mkfifo(s.at("p.png").c_str(), 0600), 0); }), "export_image",
         export_args("{dir}/a.png", "{dir}/p.png"), fails("创建文件失败: not a regular file")},

        // Missing folders: an output's parent is not made, a slice folder is.
        {"MissingParentOfTheOutput", source, "export_image", export_args("{dir}/a.png", "{dir}/missing/b.png"),
         fails("创建文件失败: No such file or directory (os error 2)")},
        {"MissingSliceFolderIsCreated",
         source,
         "export_slices",
         slices_args("{dir}/a.png", "{dir}/new/deeper"),
         succeeds_with(R"({"successCount":1,)"),
         {"new"}},

        // A NUL would cut the path short where it meets the system, naming
        // another file: refused with the arguments.
        {"NulInAnInputPath", source, "open_image", R"({"path":"{dir}/a.png\u0000.txt"})",
         fails(R"(invalid args `path` for command `open_image`: invalid value: string "{dir}/a.png\u0000.txt", )"
               "expected a string without NUL characters")},
        {"NulInAnOutputPath", source, "export_image", export_args("{dir}/a.png", "{dir}/b.png\\u0000.jpg", "jpeg"),
         fails(R"(invalid args `config` for command `export_image`: invalid value: string "{dir}/b.png\u0000.jpg", )"
               "expected a string without NUL characters")},
        {"NulInASliceName", with([](Sandbox& s) { s.folder("out"); }), "export_slices",
         slices_args("{dir}/a.png", "{dir}/out", R"({"name":"b\u0000/../../x","rect":[0,0,2,2],"enabled":true})"),
         fails(R"(invalid args `slices` for command `export_slices`: invalid value: string "b\u0000/../../x", )"
               "expected a string without NUL characters")},

        // Read-only targets, for a program without root's rights.
        {"ReadOnlyOutputFile",
         with([](Sandbox& s) {
             s.put("locked.png", "previous content");
             // The mode is set after the content is written. If the test runs as an ordinary user,
             // the folder around the file is writable and the file's own mode alone has to bring
             // the refusal, so replacing the file by renaming another over it wouldn't meet this
             // row.
             fs::permissions(s.root() / "locked.png", fs::perms(0444));
         }),
         "export_image",
         export_args("{dir}/a.png", "{dir}/locked.png"),
         fails("创建文件失败: Permission denied (os error 13)"),
         {},
         Via::CliAsNobody},
        {"ReadOnlySliceFolder",
         with([](Sandbox& s) {
             s.folder("locked");
             // Reading and entering stay allowed and creating files doesn't. The folder exists, so
             // the step that makes it passes and the refusal comes when the slice is written,
             // which is why the reply is a success with one failed slice.
             fs::permissions(s.root() / "locked", fs::perms(0555));
         }),
         "export_slices",
         slices_args("{dir}/a.png", "{dir}/locked"),
         succeeds(
             R"({"successCount":0,"failedCount":1,"skippedCount":0,"outputDir":"{dir}/locked","totalSize":0,)"
             R"x("failures":[{"index":0,"fileName":"a.png","error":"创建文件失败: Permission denied (os error 13)"}]})x"),
         {},
         Via::CliAsNobody},
    };
}

// These rows depend on the current folder most of all: the relative ones resolve against the
// sandbox that the test enters before the call.
INSTANTIATE_TEST_SUITE_P(Paths, BadInput, testing::ValuesIn(path_rows()), row_name);

}  // namespace
}  // namespace vantilo
