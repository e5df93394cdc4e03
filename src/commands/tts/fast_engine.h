#pragma once
// The fast engine ("fast", 22050 Hz): English text to IPA phonemes
// (fast_g2p), phonemes to the voice's ids, ids to samples through the fast
// voice engine library (libmorvane_vits.so) over ONNX Runtime.
//
// The voices folder is the resource folder "fast", complete when it holds
// "cmudict.dict"; per voice it holds "en_US-<id>-medium.onnx" (the model)
// and "en_US-<id>-medium.onnx.json" (its settings). The dictionary is read
// once per process; each voice is opened on its first synthesis and kept
// until tts_unload; the library, once bound, stays loaded.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/speech/resources.h"
#include "morvane_vits.h"

namespace orvik::app {
class App;
struct TtsState;
}  // namespace orvik::app

namespace orvik::speech {

class SharedLibrary;

struct FastVoiceEntry {
    std::string_view id;
    std::string_view label;
    std::string_view file_base;
};

// The voices that ship with the program, in the order tts_status lists them.
inline constexpr std::array<FastVoiceEntry, 2> kFastVoices = {{
    {"amy", "Amy", "en_US-amy-medium"},
    {"ryan", "Ryan", "en_US-ryan-medium"},
}};

// Phoneme symbol (one code point) to the voice's id.
using PhonemeIdMap = std::map<char32_t, std::int64_t>;

// The loaded fast voice engine library with its three bound functions.
struct FastEngineLibrary {
    std::shared_ptr<SharedLibrary> library;
    decltype(&mv_open) open = nullptr;
    decltype(&mv_run) run = nullptr;
    decltype(&mv_close) close = nullptr;
};

// One loaded voice; dropping it closes its model through the library.
class FastVoice {
public:
    FastVoice(std::shared_ptr<const FastEngineLibrary> library, PhonemeIdMap symbols, MvEngine* model,
              float noise_scale, float length_scale, float noise_w);
    ~FastVoice();
    FastVoice(const FastVoice&) = delete;
    FastVoice& operator=(const FastVoice&) = delete;

    //! The samples of the ids, with the bounded buffer retry; throws
    //! orvik::Error("Couldn't read that aloud.") on failure.
    std::vector<float> run(const std::vector<std::int64_t>& ids) const;
    const PhonemeIdMap& symbols() const { return symbols_; }

private:
    std::shared_ptr<const FastEngineLibrary> library_;
    PhonemeIdMap symbols_;
    MvEngine* model_;
    float noise_scale_, length_scale_, noise_w_;
};

//! Speech PCM at 22050 Hz of the text in the voice; throws orvik::Error with
//! the engine's texts. Runs on the pool for blocking work.
std::string synthesize_fast(app::App& app, const std::string& text, const std::string& voice_id);

//! The voices folder: the first engine folder "fast" that holds an entry
//! "cmudict.dict" (file or folder); none when no candidate does.
std::optional<std::filesystem::path> find_fast_voices_dir(const ResourceRoots& roots = ResourceRoots::current());

//! True when both of the voice's files are files in the folder.
bool fast_voice_files_present(const std::filesystem::path& folder, const FastVoiceEntry& voice);

//! The library, loaded and bound once per process; throws orvik::Error.
std::shared_ptr<const FastEngineLibrary> load_fast_voice_engine(const ResourceRoots& roots = ResourceRoots::current());

//! Ids of the phoneme text: "^", each known symbol followed by "_", "$"
//! (each only when the map has it); unknown symbols give nothing.
std::vector<std::int64_t> phonemes_to_ids(std::string_view phonemes, const PhonemeIdMap& map);

//! The library's thread count for this many hardware threads (0: unknown):
//! at least 2, at most 4.
std::int32_t fast_voice_threads(unsigned hardware_threads);

//! The hardware threads this process may run on: the processors of its CPU
//! affinity (narrowed by taskset, a container's or a cgroup's cpuset), not
//! all of the machine's; 0 when that cannot be learned.
unsigned process_hardware_threads();

//! The thread count a voice is opened with:
//! fast_voice_threads(process_hardware_threads()).
std::int32_t fast_voice_open_threads();

//! Empties the loaded-voice map now when no synthesis holds it, or marks it
//! for the running one to empty; never waits. A broken lock is left as it is.
void unload_fast_voices(app::TtsState& state) noexcept;

}  // namespace orvik::speech
