#include "commands/video/video_export.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/error.h"
#include "base/fs_error.h"
#include "base/leftovers.h"
#include "base/text.h"
#include "base/uuid.h"
#include "commands/speech/resources.h"

namespace orvik::video {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorTextLimit = 1500;
constexpr std::size_t kErrorReadSize = 2048;
// How long a failed export waits for the rest of ffmpeg's error text once
// ffmpeg has ended. Its error output closes when it ends, so the reader is
// done at once unless the machine is busy; the bound only matters if
// something else holds that output open.
constexpr std::chrono::seconds kErrorTextWait{30};

struct ErrorText {
    std::mutex mutex;
    std::condition_variable read_to_end;
    std::string text;
    bool closed = false;

    std::string trimmed() {
        std::lock_guard lock(mutex);
        return std::string(trim_white_space(text));
    }
    // The text once the reader has seen the end of ffmpeg's error output.
    std::string trimmed_at_end() {
        std::unique_lock lock(mutex);
        read_to_end.wait_for(lock, kErrorTextWait, [&] { return closed; });
        return std::string(trim_white_space(text));
    }
};

// The narration file, marked in use for as long as it is pending, so that no
// sweep takes it while the export waits to start.
struct PendingNarration {
    fs::path path;
    std::uint32_t rate = 0;
    InUseLock in_use;
};

struct VideoExportSession {
    std::shared_ptr<ChildProcess> process;
    fs::path partial;
    fs::path target;
    fs::path narration;
    std::shared_ptr<ErrorText> errors;
};

struct ExportState {
    std::mutex narration_mutex;
    std::optional<PendingNarration> narration;

    std::mutex session_mutex;
    std::unique_ptr<VideoExportSession> session;

    // The ffmpeg that a finish waits for, so that a cancel can stop it.
    std::mutex finishing_mutex;
    std::shared_ptr<ChildProcess> finishing;

    // A program that ends during an export leaves neither ffmpeg nor its
    // files behind.
    ~ExportState();
};

ExportState& export_state() {
    static ExportState state;
    return state;
}

void remove_quietly(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void clear_narration() noexcept {
    ExportState& s = export_state();
    std::optional<PendingNarration> taken;
    {
        std::lock_guard lock(s.narration_mutex);
        taken.swap(s.narration);
    }
    if (taken) remove_quietly(taken->path);
}

// Stops the session's ffmpeg, waits for it and deletes its partial file.
void stop_session(VideoExportSession& session) noexcept {
    session.process->close_input();
    session.process->terminate();
    try {
        session.process->wait();
    } catch (...) {
    }
    remove_quietly(session.partial);
}

ExportState::~ExportState() {
    if (session) {
        stop_session(*session);
        remove_quietly(session->narration);
    }
    if (narration) remove_quietly(narration->path);
}

void drain_encoder_errors(int fd, std::shared_ptr<ErrorText> errors) noexcept {
    char buffer[kErrorReadSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        try {
            const std::string piece = utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
            std::lock_guard lock(errors->mutex);
            errors->text += piece;
            keep_tail(errors->text, kErrorTextLimit);
        } catch (...) {
        }
    }
    ::close(fd);
    {
        std::lock_guard lock(errors->mutex);
        errors->closed = true;
    }
    errors->read_to_end.notify_all();
}

bool parse_rate(std::string_view text, std::uint32_t& rate) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x21 && u <= 0x7E))) return false;
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    return error == std::errc() && end == text.data() + text.size();
}

fs::path temporary_folder() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    return error ? folder : absolute;
}

// Creates the narration file exclusively (mode 0600), marks it in use and
// writes the body; on failure nothing is left behind.
PendingNarration write_narration_file(std::string_view body, std::uint32_t rate) {
    const fs::path folder = temporary_folder();
    remove_stale_leftovers(folder, kNarrationFile);
    PendingNarration narration{
        folder / (std::string(kNarrationFile.prefix) + new_uuid_v4() + std::string(kNarrationFile.ending)), rate, {}};
    const fs::path& path = narration.path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Error(os_error_text(errno));
    if (const std::error_code held = narration.in_use.hold(path)) {
        ::close(fd);
        remove_quietly(path);
        throw Error(error_text(held));
    }
    while (!body.empty()) {
        const ssize_t n = ::write(fd, body.data(), body.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            remove_quietly(path);
            throw Error(os_error_text(e));
        }
        body.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) {
        const int e = errno;
        remove_quietly(path);
        throw Error(os_error_text(e));
    }
    return narration;
}

}  // namespace

void keep_tail(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t cut = text.size() - limit;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.erase(0, cut);
}

std::optional<std::string> find_ffmpeg(std::chrono::milliseconds time_limit) {
    const speech::ResourceRoots roots = speech::ResourceRoots::current();
    std::vector<fs::path> candidates;
    if (roots.executable_folder) candidates.push_back(*roots.executable_folder / "ffmpeg");
    if (roots.resource_folder) {
        candidates.push_back(*roots.resource_folder / "ffmpeg");
        candidates.push_back(*roots.resource_folder / "resources" / "ffmpeg");
    }
    if (roots.development_folder) candidates.push_back(*roots.development_folder / "resources" / "ffmpeg");
    for (const auto& folder : candidates) {
        const fs::path program = folder / "ffmpeg";
        std::error_code error;
        if (fs::is_regular_file(program, error)) return program.string();
    }
    try {
        ChildProcess probe("ffmpeg", {"-version"}, {});
        const auto code = probe.wait_for(time_limit);
        if (code && *code == 0) return std::string("ffmpeg");
    } catch (const Error&) {
    }
    return std::nullopt;
}

std::vector<std::string> ffmpeg_arguments(std::uint32_t fps, std::uint32_t narration_rate, const fs::path& narration,
                                          const fs::path& partial) {
    return {"-y",     "-hide_banner", "-loglevel", "error",     "-f",         "image2pipe",
            "-framerate", std::to_string(fps), "-c:v", "mjpeg", "-i", "-",
            "-f",     "s16le",        "-ar",       std::to_string(narration_rate), "-ac", "1",
            "-i",     "file:" + narration.string(), "-c:v", "libx264", "-preset", "veryfast",
            "-crf",   "22",           "-pix_fmt",  "yuv420p",   "-movflags",  "+faststart",
            "-c:a",   "aac",          "-b:a",      "160k",      "-shortest",  "-f",
            "mp4",    "file:" + partial.string()};
}

fs::path partial_path_of(const fs::path& target) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") {
        return (name.empty() ? target : target.parent_path()) / "video.part";
    }
    return target.parent_path() / (name.string() + ".part");
}

void video_encode_audio(std::optional<std::string_view> body, std::optional<std::string_view> rate_header) {
    std::uint32_t rate = 0;
    if (!rate_header || !parse_rate(*rate_header, rate)) throw Error("Missing sample rate.");
    if (!body) throw Error(kExpectedRawBytesText);
    // 16-bit samples: an odd byte count cannot be the narration.
    if (body->size() % 2 != 0) throw Error("The narration isn't 16-bit audio.");
    clear_narration();
    PendingNarration narration = write_narration_file(*body, rate);
    ExportState& s = export_state();
    std::lock_guard lock(s.narration_mutex);
    if (s.narration) remove_quietly(s.narration->path);
    s.narration = std::move(narration);
}

void video_encode_start(const std::string& path, std::uint32_t fps) {
    const auto program = find_ffmpeg();
    if (!program) throw Error(kEncoderMissingText);
    ExportState& s = export_state();
    fs::path narration_path;
    std::uint32_t narration_rate = 0;
    {
        std::lock_guard lock(s.narration_mutex);
        if (!s.narration) throw Error("The narration hasn't been sent yet.");
        narration_path = s.narration->path;
        narration_rate = s.narration->rate;
    }
    const fs::path target(path);
    if (path.find('\0') != std::string::npos || !target.is_absolute()) {
        throw Error("The video file's path must be absolute.");
    }
    const fs::path partial = partial_path_of(target);

    std::shared_ptr<ChildProcess> process;
    try {
        process = std::make_shared<ChildProcess>(*program,
                                                 ffmpeg_arguments(fps, narration_rate, narration_path, partial),
                                                 ChildProcess::Options{.pipe_input = true, .pipe_error = true});
    } catch (const Error& e) {
        throw Error(std::string("Couldn't start the video encoder: ") + e.what());
    }
    auto errors = std::make_shared<ErrorText>();
    const int error_fd = process->take_error_pipe();
    try {
        std::thread(drain_encoder_errors, error_fd, errors).detach();
    } catch (...) {
        // Without a reader ffmpeg could block on a full error pipe: stop it.
        ::close(error_fd);
        VideoExportSession failed{process, partial, target, {}, errors};
        stop_session(failed);
        throw Error("Couldn't start the video encoder: " + os_error_text(EAGAIN));
    }

    auto session = std::make_unique<VideoExportSession>(
        VideoExportSession{std::move(process), partial, target, narration_path, std::move(errors)});
    std::unique_ptr<VideoExportSession> previous;
    {
        std::lock_guard lock(s.session_mutex);
        previous = std::move(s.session);
        s.session = std::move(session);
    }
    // The export this one replaces is stopped and waited for, and its
    // partial file removed (unless the new export writes the same file).
    if (previous) {
        previous->process->close_input();
        previous->process->terminate();
        try {
            previous->process->wait();
        } catch (...) {
        }
        if (previous->partial != partial) remove_quietly(previous->partial);
    }
}

void video_encode_frame(std::optional<std::string_view> body) {
    if (!body) throw Error(kExpectedRawBytesText);
    // ffmpeg cuts the stream into JPEG images at their markers; anything
    // else would corrupt the frames after it.
    if (body->size() < 4 || static_cast<unsigned char>((*body)[0]) != 0xFF ||
        static_cast<unsigned char>((*body)[1]) != 0xD8) {
        throw Error("The frame isn't a JPEG image.");
    }
    ExportState& s = export_state();
    std::lock_guard lock(s.session_mutex);
    if (!s.session) throw Error(kNotBeingMadeText);
    const int error = s.session->process->write_input(*body);
    if (error == EBADF) throw Error(kNotBeingMadeText);
    if (error != 0) {
        std::string text = s.session->errors->trimmed();
        if (text.empty()) text = "The video encoder stopped: " + os_error_text(error);
        throw Error(text);
    }
}

void video_encode_finish() {
    ExportState& s = export_state();
    std::unique_ptr<VideoExportSession> session;
    {
        std::lock_guard lock(s.session_mutex);
        session = std::move(s.session);
    }
    if (!session) throw Error(kNotBeingMadeText);
    {
        std::lock_guard lock(s.finishing_mutex);
        s.finishing = session->process;
    }
    session->process->close_input();
    int code = -1;
    try {
        code = session->process->wait();
    } catch (...) {
        std::lock_guard lock(s.finishing_mutex);
        s.finishing.reset();
        throw;
    }
    {
        std::lock_guard lock(s.finishing_mutex);
        s.finishing.reset();
    }
    clear_narration();
    if (code != 0) {
        remove_quietly(session->partial);
        // The last lines may still be on their way to the reader.
        std::string text = session->errors->trimmed_at_end();
        throw Error(text.empty() ? std::string("The video encoder failed.") : text);
    }
    std::error_code error;
    // rename() replaces an existing file in one step, so the old video is
    // never lost before the new one is in place.
    fs::rename(session->partial, session->target, error);
    // The finished video stays in its ".part" file: hours of encoding are
    // not thrown away because the target is a folder or cannot be written.
    if (error) throw Error(os_error_text(error.value()));
}

void video_encode_cancel() noexcept {
    ExportState& s = export_state();
    {
        std::lock_guard lock(s.session_mutex);
        if (s.session) {
            std::unique_ptr<VideoExportSession> session = std::move(s.session);
            stop_session(*session);
            remove_quietly(session->narration);
        }
    }
    {
        std::lock_guard lock(s.finishing_mutex);
        if (s.finishing) s.finishing->terminate();
    }
    clear_narration();
}

}  // namespace orvik::video
