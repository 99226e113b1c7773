#pragma once
// The saved slice templates, for the page: templates.list, templates.save,
// templates.rename, templates.delete, templates.export and templates.import.
// Arguments are read on the calling (UI) thread and refused there at once;
// the files are read and written on a worker thread of the service's own, in
// the order the page asked, and the reply comes back through `post`.

#include <filesystem>
#include <functional>

#include "commands/templates/store.h"
#include "shell/operations.h"
#include "shell/work_queue.h"

namespace vantilo::shell {

class TemplateService {
public:
    using PostToUi = std::function<void(std::function<void()>)>;

    // `store_file` is templates.json in the configuration folder.
    TemplateService(std::filesystem::path store_file, PostToUi post);
    ~TemplateService();
    TemplateService(const TemplateService&) = delete;
    TemplateService& operator=(const TemplateService&) = delete;

    void add_operations(OperationRouter& router);

    // Drops the work not yet started and waits for the running one. Idempotent.
    void stop();

private:
    void run_later(OperationReply reply, std::function<Reply()> work);

    templates::TemplateStore m_store;
    PostToUi m_post;
    WorkQueue m_work{1};
};

}  // namespace vantilo::shell
