/*
 * Keeps one process-wide table of engines by id and passes each synthesis to the engine found
 * there. The mutex guards only the table. Lookups hand out shared pointers, so an engine that is
 * replaced or removed lives on until the calls using it finish.
 */
#include "commands/speech/synthesizer.h"

#include <map>
#include <mutex>

#include "base/error.h"

namespace orvik::speech {

namespace {

struct Engines {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Synthesizer>, std::less<>> by_id;
};

Engines& engines() {
    static Engines instance;
    return instance;
}

}  // namespace

std::shared_ptr<Synthesizer> register_synthesizer(std::string_view engine_id, std::shared_ptr<Synthesizer> synthesizer) {
    Engines& e = engines();
    std::lock_guard lock(e.mutex);
    std::shared_ptr<Synthesizer> previous;
    auto it = e.by_id.find(engine_id);
    if (it != e.by_id.end()) {
        previous = std::move(it->second);
        // The old entry has to go first, because emplace leaves an existing key untouched.
        e.by_id.erase(it);
    }
    if (synthesizer) e.by_id.emplace(std::string(engine_id), std::move(synthesizer));
    return previous;
}

std::shared_ptr<Synthesizer> find_synthesizer(std::string_view engine_id) {
    Engines& e = engines();
    std::lock_guard lock(e.mutex);
    auto it = e.by_id.find(engine_id);
    return it == e.by_id.end() ? nullptr : it->second;
}

std::string synthesize(app::App& app, std::string_view engine_id, const std::string& text, const std::string& voice) {
    std::shared_ptr<Synthesizer> engine = find_synthesizer(engine_id);
    if (!engine) throw Error(kSpeechVoicesMissingText);
    // The table's lock is already released here, so a long synthesis does not hold up registration
    // or other lookups.
    return engine->synthesize(app, text, voice);
}

}  // namespace orvik::speech
