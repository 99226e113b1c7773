/*
 * Builds the program's failure texts from fixed wording and the values passed in, without any
 * shared state. Functions returning Text give a finished failure that a command can return as its
 * Result, while those returning a string give either a cause to be wrapped by such a function or a
 * message for the caller to place itself. For example, the string of cause_not_regular_file passed
 * to layout_read becomes "读取布局文件失败: 不是普通文件". Arguments are copied into the new text unchanged, so
 * the views need to stay valid only during the call.
 */
#include "common/messages.h"

namespace vantilo::msg {
namespace {

// The separator is added here, so prefixes are written without a colon. An empty cause is not
// treated specially and leaves the text ending in ": ".
Text with_cause(std::string_view prefix, std::string_view cause) {
    std::string text(prefix);
    text += ": ";
    text += cause;
    return Unexpected(Failure{std::move(text)});
}

// For failures whose wording is complete by itself; no separator is added.
Text plain(std::string_view text) { return Unexpected(Failure{std::string(text)}); }

}  // namespace

// The path takes the place of the cause here, since the prefix already says what went wrong.
Text file_not_found(std::string_view path) { return with_cause("文件不存在", path); }
Text file_open(std::string_view cause) { return with_cause("无法打开文件", cause); }
Text file_read(std::string_view cause) { return with_cause("读取文件失败", cause); }
Text file_metadata(std::string_view cause) { return with_cause("读取文件信息失败", cause); }
Text file_create(std::string_view cause) { return with_cause("创建文件失败", cause); }
Text output_dir_create(std::string_view cause) { return with_cause("创建输出目录失败", cause); }
Text export_file_metadata(std::string_view cause) { return with_cause("读取导出文件信息失败", cause); }
Text output_file_metadata(std::string_view cause) { return with_cause("读取输出文件信息失败", cause); }
Text folder_read(std::string_view cause) { return with_cause("读取文件夹失败", cause); }

// The same words as format_detect, for when there is no library or system cause to append; using
// format_detect with an empty cause would leave a dangling colon.
Text format_unrecognised() { return plain("无法识别图片格式"); }
Text format_detect(std::string_view cause) { return with_cause("无法识别图片格式", cause); }
Text decode(std::string_view cause) { return with_cause("图片解码失败", cause); }
Text dimensions(std::string_view cause) { return with_cause("读取图片尺寸失败", cause); }

Text png_encode(std::string_view cause) { return with_cause("PNG 编码失败", cause); }
Text jpeg_encode(std::string_view cause) { return with_cause("JPEG 编码失败", cause); }
Text webp_encode(std::string_view cause) { return with_cause("WebP 编码失败", cause); }
Text gif_encode(std::string_view cause) { return with_cause("GIF 编码失败", cause); }
Text bmp_encode(std::string_view cause) { return with_cause("BMP 编码失败", cause); }
Text tiff_encode(std::string_view cause) { return with_cause("TIFF 编码失败", cause); }

Text crop_size_zero() { return plain("裁剪区域宽高必须大于 0"); }
Text crop_out_of_bounds() { return plain("裁剪区域超出图片边界"); }
Text target_size_invalid() { return plain("目标宽高必须为正整数"); }
Text slice_region_invalid() { return plain("切片区域无效"); }
Text image_too_large(std::string_view cause) { return with_cause("图片尺寸过大", cause); }

Text config_read(std::string_view cause) { return with_cause("读取配置文件失败", cause); }
// The wording says that the backup has already been made, so the copy must exist before this text
// is shown.
Text config_damaged(std::string_view cause) { return with_cause("配置文件解析失败，已备份", cause); }
Text config_serialise(std::string_view cause) { return with_cause("配置序列化失败", cause); }
Text config_write(std::string_view cause) { return with_cause("写入配置文件失败", cause); }

// This and the next text append the offending file name rather than a cause, so that in a batch
// the user can tell which slice was refused.
Text slice_name_outside(std::string_view file_name) { return with_cause("切片文件名指向输出目录之外", file_name); }
Text slice_name_unusable(std::string_view file_name) { return with_cause("切片文件名不能用于此系统", file_name); }
Text slice_too_large(std::string_view cause) { return with_cause("切片尺寸过大", cause); }
Text slice_cancelled() { return plain("已取消"); }

Text resize_failed(std::string_view cause) { return with_cause("图片缩放失败", cause); }

Text page_data_read(std::string_view cause) { return with_cause("读取页面数据失败", cause); }
Text page_data_write(std::string_view cause) { return with_cause("写入页面数据失败", cause); }
Text page_data_remove(std::string_view cause) { return with_cause("删除页面数据失败", cause); }
Text page_data_list(std::string_view cause) { return with_cause("列出页面数据失败", cause); }
std::string cause_too_large(std::uint64_t size, std::uint64_t limit) {
    // The size stays in exact bytes, while the shift divides the limit by 1048576 and drops the
    // remainder: 67108864 is shown as 64 MiB, and a limit below 1 MiB would be shown as 0.
    return "文件过大（" + std::to_string(size) + " 字节，上限 " + std::to_string(limit >> 20) + " MiB）";
}
std::string cause_not_utf8(std::uint64_t offset) {
    // Adding 1 turns the offset into a position people count from one: an invalid byte at offset 0
    // is told as "第 1 字节".
    return "不是 UTF-8 文本（第 " + std::to_string(offset + 1) + " 字节无效）";
}
std::string cause_not_regular_file() { return "不是普通文件"; }

Text layout_read(std::string_view cause) { return with_cause("读取布局文件失败", cause); }
Text layout_write(std::string_view cause) { return with_cause("写入布局文件失败", cause); }

Text document_id(std::string_view cause) { return with_cause("无法生成文档编号", cause); }
Text document_unknown(std::string_view id) { return with_cause("unknown document", id); }
// Only words the result; the bounds test belongs to the caller. With coordinates counted from 0, x
// = 100 is already outside an image 100 pixels wide.
Text pixel_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    return plain("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                 std::to_string(width) + " × " + std::to_string(height) + " image");
}

// `level_count` must be at least 1, because the last level is worked out as an unsigned
// `level_count - 1` and 0 would wrap to a huge number. With 3 levels the text ends in "(levels 0
// to 2)".
std::string document_no_level(std::string_view id, std::uint32_t level, std::size_t level_count) {
    return "document " + std::string(id) + " has no level " + std::to_string(level) + " (levels 0 to " +
           std::to_string(level_count - 1) + ")";
}
// The requested position comes first and the size of the grid second, each with the horizontal
// value before the vertical one. All five parameters have the same type, so the compiler does not
// notice swapped arguments.
std::string document_no_tile(std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t columns,
                             std::uint32_t rows) {
    return "level " + std::to_string(level) + " has no tile (" + std::to_string(column) + ", " + std::to_string(row) +
           ") (it has " + std::to_string(columns) + " × " + std::to_string(rows) + " tiles)";
}
// The region is told as its corner and size, not as its far edge. A region at (90, 0) of 20 × 10
// in a 100 × 50 image would end at column 110, but that sum is left to the reader, so nothing can
// overflow here.
std::string document_region_outside(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t image_width, std::uint32_t image_height) {
    return "region (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(width) + " × " +
           std::to_string(height) + " is outside the " + std::to_string(image_width) + " × " +
           std::to_string(image_height) + " image";
}
std::string route_malformed(std::string_view usage) { return "malformed path: expected " + std::string(usage); }
// The quotes make an empty segment or stray spaces visible. The segment itself is not escaped.
std::string route_malformed_id(std::string_view segment) {
    return "malformed document id: \"" + std::string(segment) + "\"";
}
// The segment is passed as text because it did not parse as a number. The upper bound in the
// message is the largest std::uint32_t, the type used for levels, columns and rows above, and must
// change along with it.
std::string route_malformed_number(std::string_view field, std::string_view segment) {
    return "malformed " + std::string(field) + ": \"" + std::string(segment) +
           "\" is not a whole number from 0 to 4294967295";
}

std::string interface_entry_missing(std::string_view entry) {
    return "the embedded interface has no " + std::string(entry);
}
std::string embedded_file_damaged(std::string_view key) { return "damaged embedded file " + std::string(key); }

std::string cause_format_undetermined() { return "The image format could not be determined"; }
std::string cause_format_unsupported(std::string_view format) {
    return "The image format " + std::string(format) + " is not supported";
}
std::string cause_allocation_failed(std::uint64_t bytes) {
    return "memory allocation of " + std::to_string(bytes) + " bytes failed";
}
// Both sides are given so that the reader sees which one is zero, as in "(0 x 10)".
std::string cause_no_pixels(std::uint32_t width, std::uint32_t height) {
    return "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}
// The factors are printed instead of their product, which for three 32-bit values may not fit in
// 64 bits. An image of 10000 x 10000 with 4 bytes per pixel, for instance, needs 400000000 bytes,
// to be compared with `limit`.
std::string cause_image_over_limit(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel,
                                   std::uint64_t limit) {
    return "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels with " +
           std::to_string(bytes_per_pixel) + " bytes per pixel exceeds the memory limit of " + std::to_string(limit) +
           " bytes";
}
std::string cause_tiff_tile_over_limit(std::uint32_t width, std::uint32_t height, std::uint64_t limit) {
    return "a TIFF tile of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels exceeds the memory limit of " + std::to_string(limit) + " bytes";
}
std::string cause_tiff_strip_over_limit(std::uint32_t rows, std::uint64_t limit) {
    return "a TIFF strip of " + std::to_string(rows) + " rows exceeds the memory limit of " + std::to_string(limit) +
           " bytes";
}
// `count` is the highest number allowed, not the number found, as the words "more than" require;
// the same holds for the WebP chunks below.
std::string cause_gif_too_many_extensions(std::uint32_t count) {
    return "more than " + std::to_string(count) + " extension records before the first image";
}
std::string cause_webp_too_many_chunks(std::uint32_t count) {
    return "more than " + std::to_string(count) + " chunks before the first animation frame";
}
// The width is signed because a BMP header can hold a negative one, which then appears as it was
// read: "invalid BMP width -5".
std::string cause_bmp_width(std::int64_t width) { return "invalid BMP width " + std::to_string(width); }
std::string cause_bmp_truncated(std::uint64_t declared, std::uint64_t present) {
    return "truncated BMP pixel data: " + std::to_string(declared) + " bytes declared, " + std::to_string(present) +
           " present";
}
std::string cause_over_pixel_budget(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> bytes,
                                    std::uint64_t budget) {
    // The shared beginning ends in "像素" and both endings continue the sentence from there, so
    // neither starts with a space.
    std::string size = std::to_string(width) + " × " + std::to_string(height) + " 像素";
    // No value means that the byte count itself did not fit in 64 bits, so there is no number to
    // show and the budget is not mentioned. Otherwise 100 × 100 with 40000 bytes and a budget of
    // 30000 gives "100 × 100 像素需要 40000 字节，超过内存上限 30000 字节".
    if (!bytes)
        return size + "所需的字节数超出 64 位整数范围";
    return size + "需要 " + std::to_string(*bytes) + " 字节，超过内存上限 " + std::to_string(budget) + " 字节";
}
std::string cause_resize_too_large(std::uint32_t width, std::uint32_t height) {
    return "结果尺寸 " + std::to_string(width) + " × " + std::to_string(height) + " 过大，内存不足";
}

Text templates_read(std::string_view cause) { return with_cause("读取模板文件失败", cause); }
Text templates_write(std::string_view cause) { return with_cause("写入模板文件失败", cause); }
// Joined by hand with the same ": " as with_cause, because the result is a plain string and not a
// Failure.
std::string templates_damaged(std::string_view cause) { return "模板文件已损坏: " + std::string(cause); }
// `number` is printed as given, so a caller holding an index from 0 must add 1 first. Being a
// plain string, the note can be reported without making the whole read fail.
std::string template_skipped(std::uint64_t number, std::string_view name, std::string_view cause) {
    return "template " + std::to_string(number) + " (\"" + std::string(name) + "\"): " + std::string(cause);
}
// The text says that the copy has been saved, so it is to be built only once the file at
// `copy_path` exists.
std::string templates_damaged_kept(std::string_view copy_path) {
    return "原模板文件未能完整读取，已另存为 " + std::string(copy_path);
}
Text template_name_taken(std::string_view name) { return with_cause("已有同名模板", name); }
Text template_not_found(std::string_view name) { return with_cause("没有这个模板", name); }
// The actual image size goes first and the template's second. Swapped pairs would still compile
// and would tell the user the opposite of what happened.
Text template_size_mismatch(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t template_width,
                            std::uint32_t template_height) {
    return plain("图片尺寸为 " + std::to_string(image_width) + "×" + std::to_string(image_height) + "，模板是为 " +
                 std::to_string(template_width) + "×" + std::to_string(template_height) + " 的图片制作的");
}
Text template_grid(std::string_view cause) { return with_cause("模板的网格无法用于这张图片", cause); }

Text coordinates_write(std::string_view cause) { return with_cause("写入坐标文件失败", cause); }
Text coordinates_name_outside(std::string_view file_name) {
    return with_cause("坐标文件名指向输出目录之外", file_name);
}

// This cause and the next name only the path and carry no system error text; whoever needs the
// reason has to add it.
std::string cause_cannot_open(std::string_view path) { return "cannot open " + std::string(path); }
std::string cause_cannot_read(std::string_view path) { return "cannot read " + std::string(path); }

}  // namespace vantilo::msg
