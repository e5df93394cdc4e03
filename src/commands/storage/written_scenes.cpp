#include "commands/storage/written_scenes.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "base/text.h"
#include "commands/storage/side_work.h"
#include "json/reader.h"

namespace orvik::storage {

namespace {

// Buffers kept for later saves, and the largest one worth keeping.
// A buffer of a larger scene is not kept: three of them would hold
// hundreds of megabytes between saves.
constexpr std::size_t kKeptBuffers = 3;
constexpr std::size_t kKeptBufferRoom = 16u << 20;
// Smaller buffers come from the allocator's heap cheaply; only the large
// ones, which it maps afresh each time, are worth keeping.
constexpr std::size_t kSmallestKeptBuffer = 64u << 10;

// The nesting a remembered document may reach below the scene's own object:
// far inside the reader's limit, so that no count of levels is in doubt.
constexpr int kRememberedDepth = json::kMaxDepth / 2;

// Writes whose settling may be under way at once: each holds a scene's
// document and text until it is done.
constexpr std::size_t kSettlingWrites = 4;

struct Settling {
    std::string path;
    std::shared_ptr<SideWork> work;
};

struct Memory {
    std::mutex mutex;
    std::deque<WrittenScene> scenes;  // oldest first
    std::size_t bytes = 0;
    std::vector<std::string> buffers;
    std::deque<Settling> settling;  // oldest first
};

// Never destroyed: the helper thread, stopped at exit, may still settle a
// write into it.
Memory& memory() {
    static Memory& instance = *new Memory;
    return instance;
}

// Waits for the settling writes taken out of the memory.
void wait_for(std::vector<std::shared_ptr<SideWork>>& works) noexcept {
    for (const std::shared_ptr<SideWork>& work : works) work->wait();
    works.clear();
}

}  // namespace

void settle_written_scene(const std::string& path, std::function<void()> work) noexcept {
    std::shared_ptr<SideWork> settling;
    try {
        settling = std::make_shared<SideWork>(std::move(work));
    } catch (...) {
        // No memory for handing it over: done here.
        try {
            work();
        } catch (...) {}
        return;
    }
    // One is settled beyond the bound (the oldest), or this one when it can't
    // be listed.
    std::shared_ptr<SideWork> waited;
    {
        Memory& m = memory();
        const std::lock_guard lock(m.mutex);
        try {
            m.settling.push_back(Settling{path, settling});
            if (m.settling.size() > kSettlingWrites) {
                waited = std::move(m.settling.front().work);
                m.settling.pop_front();
            }
        } catch (...) {
            waited = std::move(settling);
        }
    }
    if (waited) waited->wait();
}

std::optional<WrittenScene> take_written_scene(const std::string& path) {
    Memory& m = memory();
    std::vector<std::shared_ptr<SideWork>> earlier;
    {
        const std::lock_guard lock(m.mutex);
        for (auto it = m.settling.begin(); it != m.settling.end();) {
            if (it->path == path) {
                earlier.push_back(std::move(it->work));
                it = m.settling.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: the settling itself remembers the write.
    wait_for(earlier);
    const std::lock_guard lock(m.mutex);
    for (auto it = m.scenes.begin(); it != m.scenes.end(); ++it) {
        if (it->path != path) continue;
        WrittenScene scene = std::move(*it);
        m.scenes.erase(it);
        m.bytes -= scene.bytes.size();
        return scene;
    }
    return std::nullopt;
}

namespace {
std::atomic<std::uint64_t> replaced_scenes{0};
}  // namespace

void note_scene_replaced() noexcept { replaced_scenes.fetch_add(1); }

std::uint64_t scene_replacements() noexcept { return replaced_scenes.load(); }

std::string book_identity(const std::filesystem::path& book) {
    struct stat folder {};
    if (::stat(book.c_str(), &folder) != 0) return book.lexically_normal().native();
    return std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino);
}

namespace {
struct KeptOver {
    std::mutex mutex;
    std::condition_variable released;
    std::deque<KeptOverSave> saves;
    std::size_t bytes = 0;               // of the versions the saves kept out
    std::multiset<std::string> held_up;  // the books of the saves held up
};

KeptOver& kept_over() {
    static KeptOver k;
    return k;
}
}  // namespace

void note_save_kept_over(KeptOverSave save) {
    KeptOver& k = kept_over();
    const std::lock_guard lock(k.mutex);
    k.bytes += save.bytes.size();
    k.saves.push_back(std::move(save));
    while (k.saves.size() > kKeptOverSaves || (k.saves.size() > 1 && k.bytes > kKeptOverBytes)) {
        k.bytes -= k.saves.front().bytes.size();
        k.saves.pop_front();
    }
}

std::vector<KeptOverSave> take_saves_kept_over(const std::string& book) {
    std::vector<KeptOverSave> taken;
    KeptOver& k = kept_over();
    const std::lock_guard lock(k.mutex);
    for (auto it = k.saves.begin(); it != k.saves.end();) {
        if (it->book == book) {
            k.bytes -= it->bytes.size();
            taken.push_back(std::move(*it));
            it = k.saves.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

SaveHeldUp::SaveHeldUp(std::string book) : book_(std::move(book)) {
    KeptOver& k = kept_over();
    const std::lock_guard lock(k.mutex);
    k.held_up.insert(book_);
}

SaveHeldUp::~SaveHeldUp() {
    KeptOver& k = kept_over();
    {
        const std::lock_guard lock(k.mutex);
        k.held_up.erase(k.held_up.find(book_));
    }
    k.released.notify_all();
}

void wait_for_saves_held_up(const std::string& book) {
    KeptOver& k = kept_over();
    std::unique_lock lock(k.mutex);
    k.released.wait(lock, [&] { return !k.held_up.contains(book); });
}

void remember_written_scene(WrittenScene scene) {
    std::vector<WrittenScene> forgotten;  // dropped after the lock is given up
    {
        Memory& m = memory();
        const std::lock_guard lock(m.mutex);
        for (auto it = m.scenes.begin(); it != m.scenes.end(); ++it) {
            if (it->path != scene.path) continue;
            m.bytes -= it->bytes.size();
            forgotten.push_back(std::move(*it));
            m.scenes.erase(it);
            break;
        }
        if (scene.bytes.size() <= kRememberedBytes) {
            m.bytes += scene.bytes.size();
            m.scenes.push_back(std::move(scene));
        }
        while (m.scenes.size() > kRememberedScenes || m.bytes > kRememberedBytes) {
            m.bytes -= m.scenes.front().bytes.size();
            forgotten.push_back(std::move(m.scenes.front()));
            m.scenes.pop_front();
        }
    }
    for (WrittenScene& old : forgotten) give_back_scene_buffer(std::move(old.bytes));
}

void forget_written_scenes() noexcept {
    Memory& m = memory();
    std::deque<Settling> settling;
    {
        const std::lock_guard lock(m.mutex);
        settling.swap(m.settling);
    }
    for (const Settling& write : settling) write.work->wait();
    std::deque<WrittenScene> scenes;
    std::vector<std::string> buffers;
    {
        const std::lock_guard lock(m.mutex);
        scenes.swap(m.scenes);
        buffers.swap(m.buffers);
        m.bytes = 0;
    }
}

std::string take_scene_buffer() {
    Memory& m = memory();
    const std::lock_guard lock(m.mutex);
    if (m.buffers.empty()) return {};
    std::string buffer = std::move(m.buffers.back());
    m.buffers.pop_back();
    return buffer;
}

void give_back_scene_buffer(std::string buffer) noexcept {
    if (buffer.capacity() > kKeptBufferRoom || buffer.capacity() < kSmallestKeptBuffer) return;
    buffer.clear();
    Memory& m = memory();
    const std::lock_guard lock(m.mutex);
    if (m.buffers.size() >= kKeptBuffers) return;
    try {
        m.buffers.push_back(std::move(buffer));
    } catch (...) {
        // Not kept; the next save allocates its own.
    }
}

namespace {

// Recursion is safe: it stops at kRememberedDepth.
bool reads_back(const json::Value& value, int depth) {
    switch (value.kind()) {
        case json::Kind::Null:
        case json::Kind::Bool:
        case json::Kind::U64: return true;
        case json::Kind::I64: return value.as_i64() < 0;
        case json::Kind::F64: {
            const double d = value.as_f64();
            return d == 0.0 || std::isnormal(d);
        }
        case json::Kind::String: return is_valid_utf8(value.as_string());
        case json::Kind::Array:
            if (depth == kRememberedDepth) return false;
            for (const json::Value& element : value.as_array()) {
                if (!reads_back(element, depth + 1)) return false;
            }
            return true;
        case json::Kind::Object:
            if (depth == kRememberedDepth) return false;
            for (const auto& [key, member] : value.as_object()) {
                if (!is_valid_utf8(key) || !reads_back(member, depth + 1)) return false;
            }
            return true;
    }
    return false;
}

}  // namespace

bool reads_back_exactly(const json::Value& doc) { return reads_back(doc, 0); }

}  // namespace orvik::storage
