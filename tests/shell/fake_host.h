#pragma once
// A host without a window system, for the shell's platform-neutral code: it
// records every platform call by name, answers queries from fields the test
// sets, and holds dialogs and launches open until the test answers them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "shell/host.h"
#include "shell/operations.h"

namespace vantilo::shell::testing_support {

class FakeHost : public Host {
public:
    Result<void> create_window(const WindowDefinition& definition, HostHooks given) override {
        record("create_window " + definition.label);
        hooks = std::move(given);
        return {};
    }
    void run_script(const std::string& script) override { scripts.push_back(script); }
    void post(std::function<void()> task) override { task(); }
    Result<void> run() override { return {}; }

    bool window_open() const override { return open; }
    void minimize() override { record("minimize"); }
    void maximize() override { record("maximize"); }
    void unmaximize() override { record("unmaximize"); }
    void close() override { record("close"); }
    void focus() override { record("focus"); }
    void center() override { record("center"); }
    void start_dragging() override { record("start_dragging"); }
    void set_size(int width, int height) override {
        record("set_size " + std::to_string(width) + "x" + std::to_string(height));
    }
    WindowState window_state() override { return state; }
    PixelSize inner_size() override { return inner; }
    PixelSize outer_size() override { return outer; }
    PixelPosition inner_position() override { return inner_origin; }
    PixelPosition outer_position() override { return outer_origin; }
    PixelPosition cursor_position() override { return cursor; }
    int scale_factor() override { return scale; }
    std::string title() override { return window_title; }
    Theme theme() override { return theme_value; }
    std::optional<MonitorInfo> current_monitor() override { return current; }
    std::optional<MonitorInfo> primary_monitor() override { return primary; }
    std::vector<MonitorInfo> monitors() override { return all_monitors; }

    void message_box(const MessageBoxRequest& request, std::function<void(bool yes)> done) override {
        record("message_box");
        message_boxes.push_back(request);
        message_answers.push_back(std::move(done));
    }
    void file_dialog(const FileDialogRequest& request, FileDialogDone done) override {
        record("file_dialog");
        file_dialogs.push_back(request);
        file_answers.push_back(std::move(done));
    }

    void open_url(const std::string& url, LaunchDone done) override {
        record("open_url " + url);
        launches.push_back(std::move(done));
    }
    void reveal_item(const std::string& path, LaunchDone done) override {
        record("reveal_item " + path);
        launches.push_back(std::move(done));
    }
    std::optional<std::string> user_folder(UserFolder folder) override {
        auto found = folders.find(folder);
        if (found == folders.end())
            return std::nullopt;
        return found->second;
    }
    std::string engine_version() override { return "FakeEngine 1.2.3"; }

    // The platform calls made so far, in order ("minimize", "set_size 800x600",
    // "open_url https://example.com/", ...). Queries are not recorded.
    std::vector<std::string> calls;
    std::vector<std::string> scripts;
    HostHooks hooks;

    bool open = true;
    WindowState state;
    PixelSize inner{1600, 1000};
    PixelSize outer{1640, 1040};
    PixelPosition inner_origin{120, 80};
    PixelPosition outer_origin{100, 60};
    PixelPosition cursor{700, 500};
    int scale = 2;
    std::string window_title = "Vantilo";
    Theme theme_value = Theme::Light;
    std::optional<MonitorInfo> current;
    std::optional<MonitorInfo> primary;
    std::vector<MonitorInfo> all_monitors;
    std::map<UserFolder, std::string> folders;

    // Open dialogs and launches, answered by calling the stored function.
    std::vector<MessageBoxRequest> message_boxes;
    std::vector<std::function<void(bool)>> message_answers;
    std::vector<FileDialogRequest> file_dialogs;
    std::vector<FileDialogDone> file_answers;
    std::vector<LaunchDone> launches;

private:
    void record(std::string call) { calls.push_back(std::move(call)); }
};

// The replies of one call through `router`; an operation answers exactly
// once, possibly later (a dialog), so the vector is filled as replies come.
class Replies {
public:
    OperationReply collector() {
        return [this](Reply reply) { m_replies.push_back(std::move(reply)); };
    }
    std::size_t size() const { return m_replies.size(); }
    const Reply& only() const { return m_replies.at(0); }

private:
    std::vector<Reply> m_replies;
};

}  // namespace vantilo::shell::testing_support
