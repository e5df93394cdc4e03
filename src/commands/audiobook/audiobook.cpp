/*
 * Builds one audiobook at a time, from a slot in AudiobookState that is empty or holds the current
 * session. Each command enters the slot through its lock. Speech and silence both end in
 * add_pcm_locked, which feeds the open output file and, while its budget lasts, the preview
 * sample. A begin must come first, then an opened file, before audio can be added. Files are
 * recorded in created_files as they open, and that list decides what a cancel, a new begin or a
 * dropped session deletes.
 */
#include "commands/audiobook/audiobook.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "app/app.h"
#include "app/audiobook_state.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "commands/speech/conventions.h"
#include "commands/speech/synthesizer.h"

namespace orvik::audiobook {

namespace fs = std::filesystem;

namespace {

using SessionPtr = std::shared_ptr<AudiobookSession>;

// Silence goes out in pieces of one second, so that a long silence never
// needs a buffer of its full size.
constexpr std::size_t kSilenceChunkBytes = 2 * kAudiobookSampleRate;

// The writers are dropped without finish(), before their files are removed, and the encoder
// library is let go last. A second run finds null pointers and an empty list, so the destructor
// can follow an explicit discard. Removal errors are ignored, since nothing here may throw.
void discard_audiobook(AudiobookSession& session) noexcept {
    session.open_output.reset();
    session.sample.reset();
    for (const auto& path : session.created_files) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    session.created_files.clear();
    session.mp3_library.reset();
}

AudiobookSession& require_session(SessionPtr& slot) {
    if (!slot) throw Error(kNoAudiobookText);
    return *slot;
}

// One piece of PCM into the open output and the sample (the lock is held).
void add_pcm_to_writers(AudiobookSession& session, std::string_view pcm) {
    session.open_output->write(pcm);
    // PCM is 16-bit mono, two bytes per sample, so 48000 bytes count as 24000 samples. A failed
    // write above leaves the total as it was.
    const std::uint64_t samples = pcm.size() / 2;
    session.total += samples;
    if (session.sample) {
        // With 24000 samples of budget left and a piece of 36000, k is 24000: the sample gets the
        // first 48000 bytes and is then finished.
        const std::uint64_t k = std::min(session.sample_budget, samples);
        session.sample->write(pcm.substr(0, static_cast<std::size_t>(2 * k)));
        session.sample_budget -= k;
        if (session.sample_budget == 0) {
            // Taken out of the session before finishing, so that a failing finish() leaves no
            // sample behind for later pieces to write to.
            std::unique_ptr<AudioWriter> sample = std::move(session.sample);
            sample->finish();
        }
    }
}

void add_pcm_locked(AudiobookSession& session, std::string_view pcm) {
    if (!session.open_output) throw Error(kNoAudiobookFileText);
    try {
        add_pcm_to_writers(session, pcm);
    } catch (const std::bad_alloc&) {
        // Out of memory is an ordinary failure here: the session stays usable.
        throw Error("Couldn't write the audiobook: " + os_error_text(ENOMEM));
    }
}

}  // namespace

AudiobookSession::~AudiobookSession() { discard_audiobook(*this); }

void audiobook_begin(app::AudiobookState& state, bool mp3, const std::optional<std::string>& sample_path,
                     std::uint32_t sample_seconds) {
    state.session.with([&](SessionPtr& slot) {
        if (slot) {
            // The slot is emptied first: if a later step throws, no session remains and the old
            // one's files are already gone.
            SessionPtr old = std::move(slot);
            discard_audiobook(*old);
        }
        // Built outside the slot and stored only when complete. If opening the sample fails, this
        // local session is simply destroyed.
        auto session = std::make_shared<AudiobookSession>();
        if (mp3) session->mp3_library = load_mp3_encoder();
        if (sample_path) {
            session->sample = AudioWriter::open(*sample_path, session->mp3_library);
            session->created_files.emplace_back(*sample_path);
            // Widened before multiplying: 200000 seconds give 4800000000 samples, more than 32
            // bits hold.
            session->sample_budget = static_cast<std::uint64_t>(sample_seconds) * kAudiobookSampleRate;
        }
        slot = std::move(session);
    });
}

void audiobook_open_file(app::AudiobookState& state, const std::string& path) {
    state.session.with([&](SessionPtr& slot) {
        AudiobookSession& session = require_session(slot);
        if (session.open_output) {
            // The previous file is completed before the next opens. If finish() throws, no file is
            // open, and adding audio fails until another is opened.
            std::unique_ptr<AudioWriter> previous = std::move(session.open_output);
            previous->finish();
        }
        session.open_output = AudioWriter::open(path, session.mp3_library);
        // Listed only after a successful open, so a path that couldn't be opened is not deleted by
        // a cancel.
        session.created_files.emplace_back(path);
    });
}

void add_audiobook_pcm(app::AudiobookState& state, std::string_view pcm) {
    state.session.with([&](SessionPtr& slot) { add_pcm_locked(require_session(slot), pcm); });
}

void audiobook_add_silence(app::AudiobookState& state, std::uint32_t ms) {
    // 24 samples of two bytes make 48 bytes per millisecond. 2500 ms are 120000 bytes, written as
    // 48000, 48000 and 24000.
    std::uint64_t remaining = static_cast<std::uint64_t>(ms) * 48;
    state.session.with([&](SessionPtr& slot) {
        AudiobookSession& session = require_session(slot);
        if (!session.open_output) throw Error(kNoAudiobookFileText);
        const std::string zeros(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSilenceChunkBytes)), '\0');
        // The lock is held across all pieces, so no other command's audio lands inside the
        // silence. For 0 ms the loop runs once with an empty piece.
        do {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, zeros.size()));
            add_pcm_locked(session, std::string_view(zeros).substr(0, piece));
            remaining -= piece;
        } while (remaining > 0);
    });
}

double audiobook_add_speech(app::App& app, const std::string& text, const std::string& voice) {
    // Runs before the lock is taken, so other commands can proceed meanwhile. Whether a session
    // and an open file exist is checked only afterwards, when the PCM is added.
    const std::string pcm = speech::synthesize(app, speech::kNaturalEngineId, text, voice);
    add_audiobook_pcm(app.state<app::AudiobookState>(), pcm);
    return static_cast<double>(pcm.size() / 2) / kAudiobookSampleRate;
}

double audiobook_finish(app::AudiobookState& state, bool cancel) {
    return state.session.with([&](SessionPtr& slot) -> double {
        // The slot is emptied before anything can fail, so the session is over even when finishing
        // a file throws. Without a session the answer is 0, not an error.
        SessionPtr session = std::move(slot);
        slot.reset();
        if (!session) return 0.0;
        if (cancel) {
            discard_audiobook(*session);
            return 0.0;
        }
        // Finished files stay, also when finishing one of them fails.
        session->created_files.clear();
        if (session->open_output) {
            std::unique_ptr<AudioWriter> output = std::move(session->open_output);
            output->finish();
        }
        if (session->sample) {
            std::unique_ptr<AudioWriter> sample = std::move(session->sample);
            sample->finish();
        }
        // Counts samples over all output files, without the preview: 60000 samples give 2.5
        // seconds.
        return static_cast<double>(session->total) / kAudiobookSampleRate;
    });
}

}  // namespace orvik::audiobook
