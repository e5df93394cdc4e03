#include "dispatch/dispatcher.h"

#include <memory>

#include "dispatch/runtime.h"
#include "records/error_body.h"

namespace orvik::dispatch {

namespace {

// The rejection of a failed body, in the row's error form: the one place
// where an error becomes what the front end reads. A BodyError (a
// CryptoError among them) answers its own body in either form; any other
// error is code "error" in the ErrorBody form.
Answer failure_answer(const CommandRow& row) {
    std::string text;
    try {
        throw;
    } catch (const BodyError& e) {
        return Answer::reject_value(records::write_error_body(e.body()));
    } catch (const Error& e) {
        text = e.what();
    } catch (...) {
        text = abnormal_end_text_of_current();
    }
    if (row.error_form == ErrorForm::ErrorBody) {
        return Answer::reject_value(records::write_error_body(records::ErrorBody{"error", std::move(text), nullptr}));
    }
    return Answer::reject_text(text);
}

Answer run_prepared(const CommandRow& row, const PreparedCall& call) {
    try {
        return call();
    } catch (...) {
        return failure_answer(row);
    }
}

}  // namespace

void run_command(const CommandRow& row, app::App& app, InvokeRequest& request) {
    PreparedCall call;
    try {
        CallContext context{app, request};
        call = row.prepare(context);
        // The arguments have been taken: the request's text (megabytes for a
        // long list) is not kept while the body runs.
        request.payload = Payload();
    } catch (const Error& e) {
        // Argument errors are texts for every command.
        request.responder.answer(Answer::reject_text(e.what()));
        return;
    } catch (...) {
        request.responder.answer(Answer::reject_text(abnormal_end_text_of_current()));
        return;
    }
    if (row.run_class == RunClass::TaskBlocking) {
        try {
            runtime_of(app).spawn_blocking([&row, call = std::move(call), responder = request.responder] {
                responder.answer(run_prepared(row, call));
            });
        } catch (...) {
            request.responder.answer(failure_answer(row));
        }
        return;
    }
    request.responder.answer(run_prepared(row, call));
}

bool Dispatcher::dispatch(InvokeRequest&& request) {
    const CommandRow* row = registry_.find(request.command);
    if (!row) return false;
    if (row->run_class == RunClass::Sync) {
        InvokeRequest taken = std::move(request);
        run_command(*row, app_, taken);
        return true;
    }
    auto taken = std::make_shared<InvokeRequest>(std::move(request));
    app::App& app = app_;
    try {
        runtime_of(app).spawn([row, &app, taken] { run_command(*row, app, *taken); });
    } catch (...) {
        taken->responder.answer(failure_answer(*row));
    }
    return true;
}

void Dispatcher::dispatch_or_reject(InvokeRequest&& request) {
    if (dispatch(std::move(request))) return;
    request.responder.answer(Answer::reject_text(command_not_found_text(request.command)));
}

}  // namespace orvik::dispatch
