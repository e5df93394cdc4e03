/*
 * Turns 16-bit PCM into MP3 through a library loaded at run time. load_mp3_encoder finds and binds
 * it once and keeps it in a process-wide slot; an Mp3Encoder then opens a handle in it, takes
 * samples through encode and gives up the remaining bytes in flush, which belongs after the last
 * encode. encode_mp3 runs that whole path for one block of PCM. Loader errors and failing library
 * calls are turned into orvik::Error with the user's text.
 */
#include "commands/audiobook/mp3_encoder.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "base/error.h"
#include "commands/speech/conventions.h"
#include "commands/speech/resources.h"
#include "commands/speech/shared_library.h"

namespace orvik::audiobook {

namespace {

// Serves as the whole buffer for a flush and as the fixed extra room in each encode buffer.
constexpr std::size_t kFlushBufferSize = 7200;

struct LibrarySlot {
    std::mutex mutex;
    std::shared_ptr<const Mp3EncoderLibrary> library;
};

// A function-local static is constructed on first use, and C++ makes that safe when several
// threads arrive together.
LibrarySlot& library_slot() {
    static LibrarySlot slot;
    return slot;
}

// A missing function means that a library was loaded but is not the expected one, so the loader's
// error gets a text different from a failed load.
template <class F>
F bind(const speech::SharedLibrary& module, const char* name) {
    try {
        return module.function<F>(name);
    } catch (const speech::LibraryError& e) {
        throw Error(std::string("The MP3 encoder isn't the right one: ") + e.what());
    }
}

}  // namespace

std::shared_ptr<const Mp3EncoderLibrary> bind_mp3_encoder(const std::filesystem::path& library_path) {
    std::shared_ptr<speech::SharedLibrary> module;
    try {
        module = speech::SharedLibrary::load(library_path);
    } catch (const speech::LibraryError& e) {
        throw Error(std::string("Couldn't load the MP3 encoder: ") + e.what());
    }
    auto version = bind<std::int32_t (*)()>(*module, "ml_version");
    // Checked before the other functions are bound, so a library of another version gets the
    // version text and not a complaint about a missing name.
    if (version() != 1) throw Error(kMp3WrongVersionText);
    auto library = std::make_shared<Mp3EncoderLibrary>();
    library->ml_open = bind<Mp3EncoderLibrary::Open>(*module, "ml_open");
    library->ml_encode = bind<Mp3EncoderLibrary::Encode>(*module, "ml_encode");
    library->ml_flush = bind<Mp3EncoderLibrary::Flush>(*module, "ml_flush");
    library->ml_close = bind<Mp3EncoderLibrary::Close>(*module, "ml_close");
    // Moved last, because the bind calls above still use it. The struct keeps the module beside
    // the function pointers, which are valid only while the library stays loaded.
    library->module = std::move(module);
    return library;
}

std::shared_ptr<const Mp3EncoderLibrary> load_mp3_encoder() {
    LibrarySlot& slot = library_slot();
    {
        std::lock_guard lock(slot.mutex);
        // Only a success is ever stored, so after a failure the next call searches again.
        if (slot.library) return slot.library;
    }
    // Searched and loaded outside the slot's lock; two first loads that race
    // both load, and the slot keeps the first.
    auto path = speech::find_library_file(speech::library_file_name("morvane_lame"));
    if (!path) throw Error(kMp3MissingText);
    auto library = bind_mp3_encoder(*path);
    std::lock_guard lock(slot.mutex);
    if (!slot.library) slot.library = library;
    // A caller that lost the race returns its own copy, which is complete in itself and lives as
    // long as its users hold it.
    return library;
}

Mp3Encoder::Mp3Encoder(std::shared_ptr<const Mp3EncoderLibrary> library, std::uint32_t in_rate,
                       std::uint32_t out_rate, std::uint32_t kbps)
    : library_(std::move(library)), handle_(library_->ml_open(in_rate, out_rate, kbps)) {
    // When a constructor throws, the destructor doesn't run, so ml_close is not called with this
    // null handle.
    if (!handle_) throw Error(kMp3StartFailedText);
}

// The body runs before the members are destroyed, so library_ still holds the module during the
// close.
Mp3Encoder::~Mp3Encoder() { library_->ml_close(handle_); }

// Output is appended piece by piece, so the starting length is remembered and any failure cuts
// `out` back to it. Only `out` is rolled back, not what the encoder has already taken in.
void Mp3Encoder::encode(std::span<const std::int16_t> samples, std::string& out) {
    const std::size_t start_size = out.size();
    try {
        std::size_t done = 0;
        do {
            const std::size_t count = std::min(samples.size() - done, kMaxSamplesPerCall);
            // A call with 32768 samples gets 3 × 32768 + 7200 = 105504 bytes. At
            // kMaxSamplesPerCall it is 201333792, which still fits the signed 32-bit size passed
            // below.
            const std::size_t size = 3 * count + kFlushBufferSize;
            buffer_.assign(size, '\0');
            // An empty span may have no storage; the library refuses a null pointer.
            static constexpr std::int16_t kNoSample = 0;
            const std::int16_t* data = samples.empty() ? &kNoSample : samples.data() + done;
            const std::int32_t written = library_->ml_encode(
                handle_, data, static_cast<std::int32_t>(count),
                reinterpret_cast<std::uint8_t*>(buffer_.data()), static_cast<std::int32_t>(size));
            // A negative count is the library's failure. One larger than the buffer is refused
            // too, as the append would read past the buffer's end.
            if (written < 0 || static_cast<std::size_t>(written) > size) throw Error(kMp3EncodingFailedText);
            out.append(buffer_.data(), static_cast<std::size_t>(written));
            done += count;
        } while (done < samples.size());
    } catch (const std::bad_alloc&) {
        out.resize(start_size);
        throw Error(kMp3EncodingFailedText);
    } catch (...) {
        out.resize(start_size);
        throw;
    }
}

void Mp3Encoder::flush(std::string& out) {
    try {
        buffer_.assign(kFlushBufferSize, '\0');
    } catch (const std::bad_alloc&) {
        throw Error(kMp3EncodingFailedText);
    }
    const std::int32_t written = library_->ml_flush(handle_, reinterpret_cast<std::uint8_t*>(buffer_.data()),
                                                    static_cast<std::int32_t>(kFlushBufferSize));
    // The same check as in encode, made before the append, so a refused count leaves `out`
    // untouched.
    if (written < 0 || static_cast<std::size_t>(written) > kFlushBufferSize) throw Error(kMp3EncodingFailedText);
    out.append(buffer_.data(), static_cast<std::size_t>(written));
}

std::string encode_mp3(std::span<const std::uint8_t> pcm, std::uint32_t sample_rate) {
    Mp3Encoder encoder(load_mp3_encoder(), sample_rate, 44100, 96);
    std::string out;
    // In slices of a second or so: LAME keeps a float copy (two, in fact) of
    // all the samples it is handed in one call, and the output buffer is
    // made for the call's samples; the stream it writes is the same.
    constexpr std::size_t kSliceBytes = 2 * 32768;
    std::size_t at = 0;
    do {
        // A slice is an even number of bytes, so no sample is split between two slices: 100000
        // bytes go as 65536 and then 34464. Empty input still makes one pass with a size of 0. One
        // encoder serves all slices, which keeps them a single stream.
        const std::size_t size = std::min(kSliceBytes, pcm.size() - at);
        const auto samples =
            speech::pcm16_samples(std::string_view(reinterpret_cast<const char*>(pcm.data()) + at, size));
        encoder.encode(samples, out);
        at += size;
    } while (at < pcm.size());
    encoder.flush(out);
    return out;
}

}  // namespace orvik::audiobook
