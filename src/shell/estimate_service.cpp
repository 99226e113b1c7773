/*
 * Runs size estimates one after another on a single worker thread, each with its own cancel token.
 * A handler reads its arguments on the calling thread, start() makes the new token current and
 * queues the work, and the answer returns through m_post. Only tasks on m_work touch m_sources, so
 * it needs no lock; m_current is guarded by m_mutex.
 */
#include "shell/estimate_service.h"

#include <optional>
#include <utility>

#include "bridge/args.h"

namespace vantilo::shell {

EstimateService::EstimateService(PostToUi post) : m_post(std::move(post)) {}

EstimateService::~EstimateService() { stop(); }

void EstimateService::stop() {
    // Cancel first: m_work.stop() waits for the running estimate, which would otherwise run to its
    // end.
    cancel_running();
    m_work.stop();
}

void EstimateService::cancel_running() {
    std::lock_guard lock(m_mutex);
    if (m_current)
        m_current->request();
}

void EstimateService::start(OperationReply reply, Work work) {
    auto token = std::make_shared<CancelToken>();
    {
        // Asking the old token to stop and storing the new one happen under one lock, so after
        // starts A, B and C only C's token is left unrequested.
        std::lock_guard lock(m_mutex);
        if (m_current)
            m_current->request();
        m_current = token;
    }
    // The task holds its own token, because m_current may already belong to a later estimate.
    m_work.submit([this, token, reply = std::move(reply), work = std::move(work)] {
        auto estimate = work(m_sources, *token);
        Reply answer = estimate ? Reply::result(to_json(*estimate)) : Reply::failure(estimate.error().text);
        // The posted task captures no `this`, so it can still run after the service is gone.
        m_post([reply, answer = std::move(answer)] { reply(answer); });
    });
}

void EstimateService::add_operations(OperationRouter& router) {
    router.add("export.estimate_image", [this](const Json& args, OperationReply reply) {
        ExportConfig config;
        if (!read_args("export.estimate_image", args, reply,
                       [&](wire::ArgReader& reader) { reader.required("config", config); }))
            return;
        start(std::move(reply), [config = std::move(config)](EstimateSources& sources, const CancelToken& cancel) {
            return estimate_image_export(config, sources, cancel);
        });
    });
    router.add("export.estimate_slices", [this](const Json& args, OperationReply reply) {
        auto request = read_slice_estimate_request("export.estimate_slices", args);
        if (!request) {
            reply(Reply::failure(request.error().text));
            return;
        }
        start(std::move(reply),
              [request = std::move(request).value()](EstimateSources& sources, const CancelToken& cancel) {
                  return estimate_slice_export(request, sources, cancel);
              });
    });
    router.add("export.cancel_estimate", [this](const Json& args, OperationReply reply) {
        std::optional<bool> keep_source;
        if (!read_args("export.cancel_estimate", args, reply,
                       [&](wire::ArgReader& reader) { reader.optional("keepSource", keep_source); }))
            return;
        cancel_running();
        // The source goes once the estimate using it has let go of it.
        if (!keep_source.value_or(false))
            m_work.submit([this] { m_sources.clear(); });
        // Answers at once; the clear may still be queued, but it runs before any estimate started
        // later.
        reply(Reply::result(Json(nullptr)));
    });
}

}  // namespace vantilo::shell
