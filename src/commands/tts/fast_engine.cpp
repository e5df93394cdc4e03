/*
 * Turns text into 22050 Hz PCM with a voice model run by a shared library. A request is
 * normalized, turned into phonemes through the dictionary, mapped to the voice's ids and run to
 * float samples, which are packed as 16-bit PCM last. The dictionary and the open voices sit in
 * TtsState, each in its own locked slot, and the bound library in a process-wide slot with its own
 * mutex. The voices slot stays locked for the whole synthesis, so runs go one at a time; an unload
 * that finds it taken leaves a flag for a synthesis to act on.
 */
#include "commands/tts/fast_engine.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>

#include <sched.h>

#include <fmt/format.h>

#include "app/app.h"
#include "app/tts_state.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "commands/fast_g2p/g2p.h"
#include "commands/speech/conventions.h"
#include "commands/speech/shared_library.h"
#include "commands/storage/files.h"
#include "commands/tts/speakable.h"
#include "records/voice_config.h"

namespace orvik::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReadAloudFailedText = "Couldn't read that aloud.";
// The first buffer holds 30 seconds; a longer text needs the size the
// library reports. The retries are bounded in count and in size (30 minutes
// of speech), so a library that keeps asking for more cannot make us loop
// or allocate without end.
constexpr std::int32_t kFirstBufferSamples = 661500;
// 39,690,000 samples, which fits in an int32; run() relies on that when it narrows an accepted
// size.
constexpr std::int64_t kMaxBufferSamples = 22050LL * 60 * 30;
// The first run counts too, so the buffer is resized for at most three more.
constexpr int kMaxRuns = 4;

// A file's content as UTF-8 text, or the read error's text. The voices'
// files (a pronunciation dictionary of a few megabytes, small settings)
// take a document's cap.
std::string read_text_file(const fs::path& path, const char* failure_prefix) {
    std::error_code error;
    auto bytes = try_read_regular_file(path, error, max_file_bytes(FileKind::Document));
    if (!bytes) throw Error(fmt::format("{}{}", failure_prefix, read_error_text(error, FileKind::Document)));
    if (!is_valid_utf8(*bytes)) throw Error(fmt::format("{}stream did not contain valid UTF-8", failure_prefix));
    return std::move(*bytes);
}

// Hands out a reference to the slot itself, so callers hold library_slot_mutex() for as long as
// they read or assign it.
std::shared_ptr<const FastEngineLibrary>& library_slot() {
    static std::shared_ptr<const FastEngineLibrary> slot;
    return slot;
}
std::mutex& library_slot_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The result points into the constexpr table and never dangles; null means the id is not listed.
const FastVoiceEntry* find_voice(std::string_view id) {
    for (const auto& voice : kFastVoices) {
        if (voice.id == id) return &voice;
    }
    return nullptr;
}

std::shared_ptr<const fast_g2p::PronunciationDictionary> shared_dictionary(app::TtsState& state,
                                                                           const fs::path& folder) {
    // Reading and parsing happen inside the slot's lock, so simultaneous first callers parse the
    // file once. The slot is assigned only after both succeed, so a failure leaves it empty. The
    // folder matters only for that first load.
    return state.dictionary.with([&](std::shared_ptr<const fast_g2p::PronunciationDictionary>& slot) {
        if (!slot) {
            const std::string text =
                read_text_file(folder / "cmudict.dict", "Couldn't read the pronunciation dictionary: ");
            slot = std::make_shared<const fast_g2p::PronunciationDictionary>(fast_g2p::parse_pronunciation_dict(text));
        }
        if (!slot) throw Error("Pronunciation dictionary not loaded.");
        return slot;
    });
}

std::shared_ptr<FastVoice> open_voice(const fs::path& folder, const FastVoiceEntry& entry) {
    const std::string base(entry.file_base);
    const fs::path model = folder / (base + ".onnx");
    const fs::path settings = folder / (base + ".onnx.json");
    // Tested before either file is opened, so a half-installed voice is reported by its name and
    // not as a read error.
    if (!is_file(model) || !is_file(settings)) {
        throw Error(fmt::format("The fast reading voice is incomplete (missing {}).", base));
    }
    const std::string text = read_text_file(settings, "Couldn't read the voice settings: ");
    records::VoiceConfig config;
    try {
        config = rec::from_bytes<records::VoiceConfig>(text);
    } catch (const Error& e) {
        throw Error(fmt::format("The voice settings are unreadable: {}", e.what()));
    }
    PhonemeIdMap symbols = records::phoneme_lookup(config);
    // The library comes after the settings, so unreadable settings fail without loading it.
    auto library = load_fast_voice_engine();
    MvEngine* handle = library->open(to_wide_path(model).c_str(), fast_voice_open_threads());
    if (!handle) throw Error("Couldn't load the fast reading voice.");
    // From here the FastVoice owns the handle and closes it in its destructor; the library
    // reference moves in with it.
    return std::make_shared<FastVoice>(std::move(library), std::move(symbols), handle, config.inference.noise_scale,
                                       config.inference.length_scale, config.inference.noise_w);
}

// Empties the map when an unload asked for it while it was held.
void honour_pending_unload(app::TtsState& state, std::map<std::string, std::shared_ptr<FastVoice>>& voices) {
    // exchange reads and clears the flag in one step, so each request is consumed by a single
    // check. Call it only with the voices lock held, since it changes the map.
    if (state.fast_unload_pending.exchange(false)) voices.clear();
}

}  // namespace

FastVoice::FastVoice(std::shared_ptr<const FastEngineLibrary> library, PhonemeIdMap symbols, MvEngine* model,
                     float noise_scale, float length_scale, float noise_w)
    : library_(std::move(library)),
      symbols_(std::move(symbols)),
      model_(model),
      noise_scale_(noise_scale),
      length_scale_(length_scale),
      noise_w_(noise_w) {}

FastVoice::~FastVoice() {
    // Members are destroyed after this body, so library_ still keeps the library loaded while
    // close runs.
    if (model_) library_->close(model_);
}

std::vector<float> FastVoice::run(const std::vector<std::int64_t>& ids) const {
    // The library takes the count as an int32, so a longer list is refused before the narrowing
    // cast.
    if (ids.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) throw Error(kReadAloudFailedText);
    const auto count = static_cast<std::int32_t>(ids.size());
    std::int32_t capacity = kFirstBufferSamples;
    std::vector<float> samples(static_cast<std::size_t>(capacity), 0.0f);
    for (int attempt = 0; attempt < kMaxRuns; ++attempt) {
        // The result has three meanings: positive is the number of samples written, negative is
        // the buffer size the library needs, and zero is a failure that no retry follows.
        const std::int32_t r = library_->run(model_, ids.data(), count, noise_scale_, length_scale_, noise_w_, 0,
                                             samples.data(), capacity);
        if (r == 0) break;
        if (r > 0) {
            // The min keeps the result within the buffer even if the library reports more than it
            // was given room for.
            samples.resize(static_cast<std::size_t>(std::min(r, capacity)));
            return samples;
        }
        // Widened before it is negated, because the smallest int32 has no positive counterpart in
        // 32 bits. An answer of -1,000,000 gives a buffer of 1,000,000 samples, about 45 seconds,
        // for the next run; -50,000,000 is over the limit and ends the loop.
        const std::int64_t needed = -static_cast<std::int64_t>(r);
        if (needed > kMaxBufferSamples) break;
        capacity = static_cast<std::int32_t>(needed);
        samples.assign(static_cast<std::size_t>(capacity), 0.0f);
    }
    throw Error(kReadAloudFailedText);
}

std::string synthesize_fast(app::App& app, const std::string& text, const std::string& voice_id) {
    const std::string normalized = normalize_speech_text(text);
    // Comes before the voice id is looked up, so text with nothing to say gives empty speech even
    // for an unknown voice.
    if (!has_speakable_character(normalized)) return {};
    const FastVoiceEntry* entry = find_voice(voice_id);
    if (!entry) throw Error(fmt::format("Unknown voice: {}", voice_id));
    const auto folder = find_fast_voices_dir();
    if (!folder) throw Error("The fast reading voices are missing from this installation of Morvane.");
    app::TtsState& state = app.state<app::TtsState>();
    // Fetched before the voices lock is taken, so the two locks are not nested. The shared pointer
    // keeps the dictionary alive for the rest of the call.
    const auto dictionary = shared_dictionary(state, *folder);

    std::vector<float> samples = state.fast_voices.with([&](std::map<std::string, std::shared_ptr<FastVoice>>& voices) {
        // An unload may set its flag just after the previous holder's last check; this one catches
        // it before an old voice is reused.
        honour_pending_unload(state, voices);
        // Its destructor runs on return and on a throw, still under the lock. The local voice
        // pointer is declared later and so released first, which lets clearing the map here close
        // the model.
        struct AtRelease {
            app::TtsState& state;
            std::map<std::string, std::shared_ptr<FastVoice>>& voices;
            ~AtRelease() { honour_pending_unload(state, voices); }
        } at_release{state, voices};
        // If open_voice throws, nothing has been inserted, and the map holds only voices that
        // opened.
        if (!voices.count(voice_id)) voices.emplace(voice_id, open_voice(*folder, *entry));
        auto found = voices.find(voice_id);
        if (found == voices.end()) throw Error("Reading voice not loaded");
        std::shared_ptr<FastVoice> voice = found->second;
        const std::string phonemes = fast_g2p::text_to_phonemes(*dictionary, normalized);
        const std::vector<std::int64_t> ids = phonemes_to_ids(phonemes, voice->symbols());
        // With both markers in the map, two ids are just "^" and "$": no phoneme was known to the
        // voice. A single padded symbol would already make four.
        if (ids.size() <= 2) return std::vector<float>{};
        return voice->run(ids);
    });
    return samples_to_pcm16(samples);
}

std::optional<fs::path> find_fast_voices_dir(const ResourceRoots& roots) {
    return find_resource_folder(
        "fast", [](const fs::path& folder) { return storage::entry_exists(folder / "cmudict.dict"); }, roots);
}

bool fast_voice_files_present(const fs::path& folder, const FastVoiceEntry& voice) {
    const std::string base(voice.file_base);
    return is_file(folder / (base + ".onnx")) && is_file(folder / (base + ".onnx.json"));
}

// The slot is checked under the mutex, but loading runs outside it, so two first callers may both
// bind the library. The first to finish fills the slot and the other returns its own working
// binding. Once the slot is filled, roots is no longer looked at.
std::shared_ptr<const FastEngineLibrary> load_fast_voice_engine(const ResourceRoots& roots) {
    {
        std::lock_guard lock(library_slot_mutex());
        if (library_slot()) return library_slot();
    }
    const auto path = find_library_file(library_file_name("morvane_vits"), roots);
    if (!path) throw Error("The fast voice engine (morvane_vits) is missing from this installation of Morvane.");
    auto bound = std::make_shared<FastEngineLibrary>();
    try {
        // Kept in the same struct as the function pointers, which are valid only while the library
        // stays loaded.
        bound->library = SharedLibrary::load(*path);
    } catch (const LibraryError& e) {
        throw Error(fmt::format("Couldn't load the fast voice engine: {}", e.what()));
    }
    try {
        auto version = bound->library->function<decltype(&mv_version)>("mv_version");
        // Checked before the other functions are bound, so their signatures are not relied on for
        // another version.
        if (version() != 1) throw Error("The fast voice engine is a different version than Morvane expects.");
        bound->open = bound->library->function<decltype(&mv_open)>("mv_open");
        bound->run = bound->library->function<decltype(&mv_run)>("mv_run");
        bound->close = bound->library->function<decltype(&mv_close)>("mv_close");
    } catch (const LibraryError& e) {
        throw Error(e.what());
    }
    std::lock_guard lock(library_slot_mutex());
    if (!library_slot()) library_slot() = bound;
    return bound;
}

// With ids ^=1, $=2, _=0, a=5 and b=7, "ab" becomes 1 5 0 7 0 2. The padding follows symbols only,
// not the opening marker.
std::vector<std::int64_t> phonemes_to_ids(std::string_view phonemes, const PhonemeIdMap& map) {
    std::vector<std::int64_t> ids;
    // A symbol takes at least one byte and yields at most two ids, so with the two markers this is
    // enough without regrowth.
    ids.reserve(phonemes.size() * 2 + 2);
    auto id_of = [&map](char32_t symbol) -> std::optional<std::int64_t> {
        auto found = map.find(symbol);
        if (found == map.end()) return std::nullopt;
        return found->second;
    };
    const auto pad = id_of(U'_');
    if (auto begin = id_of(U'^')) ids.push_back(*begin);
    const auto* bytes = reinterpret_cast<const uint8_t*>(phonemes.data());
    const auto length = static_cast<std::int32_t>(phonemes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i forward even over ill-formed bytes, for which c is negative, so skipping
        // them cannot stall the loop.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;
        if (auto id = id_of(static_cast<char32_t>(c))) {
            ids.push_back(*id);
            if (pad) ids.push_back(*pad);
        }
    }
    if (auto end = id_of(U'$')) ids.push_back(*end);
    return ids;
}

std::int32_t fast_voice_threads(unsigned hardware_threads) {
    // Unknown gets the lower bound. Otherwise 1 gives 2, 3 stays 3 and 16 gives 4.
    if (hardware_threads == 0) return 2;
    return static_cast<std::int32_t>(std::clamp(hardware_threads, 2u, 4u));
}

unsigned process_hardware_threads() {
    // Room for machines of many processors: the set is grown until it holds
    // the whole mask.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const int result = ::sched_getaffinity(0, size, set);
        // Saved at once, because CPU_FREE may change errno.
        const int error = errno;
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (result == 0) return static_cast<unsigned>(count);
        // EINVAL means the set is too small for the kernel's mask and a doubled one is tried;
        // another error would not go away with size.
        if (error != EINVAL) return 0;
    }
    return 0;
}

std::int32_t fast_voice_open_threads() { return fast_voice_threads(process_hardware_threads()); }

void unload_fast_voices(app::TtsState& state) noexcept {
    try {
        const bool done = state.fast_voices.try_with([&](std::map<std::string, std::shared_ptr<FastVoice>>& voices) {
            // An older request is met by this clear, so its flag is dropped; left set, it would
            // make the next synthesis discard its voices for nothing.
            state.fast_unload_pending.store(false);
            voices.clear();
        });
        // The lock is taken: the running synthesis empties the map as it finishes, or the next one
        // does as it starts.
        if (!done) state.fast_unload_pending.store(true);
    } catch (...) {
        // A broken lock: the loaded voices stay as they are.
    }
}

}  // namespace orvik::speech
