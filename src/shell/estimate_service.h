#pragma once
// Size estimates for the export dialogs, on a worker thread of their own so
// that neither the window nor the program's commands wait for them:
//
//   export.estimate_image   {"config": ExportConfig}   (its outputPath is not used)
//   export.estimate_slices  {"sourcePath", "slices", "defaultFormat",
//                            "defaultQuality"?, "defaultPngCompression"?, option keys?}
//   export.cancel_estimate  {"keepSource"?: boolean}
//
// The arguments are read on the UI thread and refused there at once. The page
// asks again whenever a setting changes and only the last answer matters, so
// a new estimate stops the one running, which then answers "已取消".
// export.cancel_estimate stops it too (the page calls it as soon as a setting
// changes, before it asks again) and, unless keepSource is true, lets go of
// the decoded source kept for the next estimate (when the dialog closes or
// the export starts).

#include <functional>
#include <memory>
#include <mutex>

#include "commands/estimate.h"
#include "common/cancel.h"
#include "shell/operations.h"
#include "shell/work_queue.h"

namespace vantilo::shell {

class EstimateService {
public:
    // Queues a task to run on the UI thread (Host::post).
    using PostToUi = std::function<void(std::function<void()>)>;

    explicit EstimateService(PostToUi post);
    ~EstimateService();
    EstimateService(const EstimateService&) = delete;
    EstimateService& operator=(const EstimateService&) = delete;

    // Adds export.estimate_image, export.estimate_slices and export.cancel_estimate.
    void add_operations(OperationRouter& router);

    // Stops the running estimate, drops the queued ones and waits; later
    // calls are ignored. Idempotent.
    void stop();

private:
    using Work = std::function<Result<SizeEstimate>(EstimateSources&, const CancelToken&)>;
    // Stops the estimate running now and queues `work`, whose answer is
    // posted to the UI thread.
    void start(OperationReply reply, Work work);
    void cancel_running();

    PostToUi m_post;
    EstimateSources m_sources;
    std::mutex m_mutex;
    std::shared_ptr<CancelToken> m_current;
    // Last, so that its thread stops before the members it uses go away.
    WorkQueue m_work{1};
};

}  // namespace vantilo::shell
