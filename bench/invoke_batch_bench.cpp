// The headless tool on the roads where the size of a request is what costs:
// each benchmark runs `orvik-invoke --batch` as its own process on a request
// file, next to its baseline in the same iteration, and reports the ratio.
//
//   Mp3Of120Seconds      encode_mp3 of 120 s of 24 kHz PCM, against the
//                        `lame` command on the same PCM with the same
//                        settings (vs_lame); peak memory of the tool against
//                        the request's size (peak_vs_request), and the peak
//                        of a tool that only lists projects (idle_peak_MiB)
//   ByteArrayOf4M        write_export_file of a 4,000,000-element byte array,
//                        against the same bytes as the raw body of
//                        write_export_chunk, also through --batch (vs_raw;
//                        vs_raw_median, the middle of each iteration's own),
//                        and against its floor (vs_floor, floor_s): the
//                        tool's start and end with nothing to do (idle_s),
//                        the request read whole into fresh memory as the
//                        tool reads it (read_request_s) and the bytes written
//                        the atomic way (write_sync_s), both by this process
//   TwentySceneSaves     20 write_scene of a 1 MB scene in one batch, against
//                        20 bare atomic writes of the stored file (vs_bare)
//                        and, where RapidJSON is installed, against the same
//                        batch served by a minimal tool written with it
//                        (bench/tools/rapidjson_saves.cpp: parse, pretty
//                        write, atomic write; vs_rapidjson)
//   ReadAllScenes        read_all_scenes of a book of 2,000 scenes: the peak
//                        the answer adds to the tool (peak_MiB less the
//                        idle_peak_MiB of a tool that only lists projects)
//                        against the answer's size (added_vs_answer, goal:
//                        at most 2)
//   ListProjectsThreads  the threads the tool holds after list_projects, and
//                        its processor time, against the same with
//                        OPENBLAS_NUM_THREADS=1 in its environment
//
// The time of one iteration is the tool's (manual time); the baselines are
// in the counters. ORVIK_BENCH_TOOL names another build of the tool to
// measure (an older one, say) in place of this build's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_write.h"
#include "bench_home.h"
#include "whole_book.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvik::bench::BenchHome;

#ifndef ORVIK_BENCH_INVOKE_TOOL
#define ORVIK_BENCH_INVOKE_TOOL "orvik-invoke"
#endif

std::string tool_path() {
    const char* other = std::getenv("ORVIK_BENCH_TOOL");
    return other != nullptr && *other != '\0' ? other : ORVIK_BENCH_INVOKE_TOOL;
}

double now_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;
};

// Runs a program with stdin from `input` and stdout into `output` (stderr
// discarded), with `extra_env` ("NAME=value") added to the environment.
ChildRun run_child(const std::vector<std::string>& args, const fs::path& input, const fs::path& output,
                   const std::vector<std::string>& extra_env = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage(extra_env);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    pid_t pid = -1;
    const double start = now_seconds();
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = now_seconds() - start;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::string read_file(const fs::path& p);

ChildRun run_batch(const fs::path& requests, const fs::path& answers, const std::vector<std::string>& env = {}) {
    return run_child({tool_path(), "--batch"}, requests, answers, env);
}

// The tool's own peak memory, through /usr/bin/time: the peak that wait4
// gives for a child spawned from this process counts this process's memory
// too (the child shares it until it starts the program). None without it.
double batch_peak_mib(const fs::path& requests, const fs::path& answers) {
    const fs::path report = answers.string() + ".peak";
    if (!fs::exists("/usr/bin/time")) return 0;
    if (!run_child({"/usr/bin/time", "-f", "%M", "-o", report.string(), tool_path(), "--batch"}, requests, answers)
             .ok)
        return 0;
    return std::stod("0" + read_file(report)) / 1024.0;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// True when every answer line of the batch is a success.
bool all_answers_ok(const fs::path& answers, std::size_t lines) {
    std::istringstream in(read_file(answers));
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (!line.starts_with("{\"ok\"") && !line.starts_with("{\"raw\"")) return false;
        ++count;
    }
    return count == lines;
}

// A JSON list of the bytes, as the front end sends a byte array.
void append_byte_list(std::string& out, const std::string& bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
}

// ---- encode_mp3 of 120 s of PCM ----------------------------------------------

constexpr int kRate = 24000;

// Speech-like PCM: a voiced tone with a moving pitch and some noise, as 16-bit
// little-endian samples.
std::string make_pcm(int seconds) {
    std::string pcm;
    const std::size_t count = static_cast<std::size_t>(seconds) * kRate;
    pcm.resize(count * 2);
    std::uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.3 * t)) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double v = 0.45 * std::sin(phase) + 0.15 * std::sin(3 * phase) +
                         0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767 * (0.6 + 0.4 * std::sin(2 * M_PI * t))));
        pcm[2 * i] = static_cast<char>(s & 0xff);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
    }
    return pcm;
}

void BM_Mp3Of120Seconds(benchmark::State& state) {
    BenchHome home("orvik-bench-mp3");
    const fs::path dir = home.path();
    const std::string pcm = make_pcm(120);
    write_file(dir / "speech.pcm", pcm);
    std::string request = R"({"cmd":"encode_mp3","answerFile":")" + (dir / "tool.mp3").string() + R"(","args":{"pcm":)";
    append_byte_list(request, pcm);
    request += R"(,"sampleRate":24000}})";
    request += '\n';
    write_file(dir / "request.jsonl", request);
    write_file(dir / "idle.jsonl", "{\"cmd\":\"list_projects\"}\n");
    // The same input and settings as encode_mp3: 24 kHz mono in, 44.1 kHz
    // mono CBR 96 kbit/s out, quality 5.
    const std::vector<std::string> lame = {"lame",     "-r",   "-s",        "24",     "--bitwidth", "16",
                                           "--signed", "--little-endian", "-m",     "m",          "--resample",
                                           "44.1",     "-b",   "96",        "--cbr",  "-q",         "5",
                                           "--silent", (dir / "speech.pcm").string(), (dir / "lame.mp3").string()};
    double tool = 0, baseline = 0, peak = 0, idle_peak = 0;
    for (auto _ : state) {
        const ChildRun t = run_batch(dir / "request.jsonl", dir / "answers.txt");
        const ChildRun l = run_child(lame, "/dev/null", dir / "lame.out");
        if (!t.ok || !all_answers_ok(dir / "answers.txt", 1)) {
            state.SkipWithError("the tool's encode_mp3 failed");
            break;
        }
        if (!l.ok) {
            state.SkipWithError("the lame command failed (is it installed?)");
            break;
        }
        state.SetIterationTime(t.seconds);
        tool += t.seconds;
        baseline += l.seconds;
    }
    peak = batch_peak_mib(dir / "request.jsonl", dir / "answers.txt");
    idle_peak = batch_peak_mib(dir / "idle.jsonl", dir / "idle.txt");
    const double request_mib = static_cast<double>(request.size()) / (1024.0 * 1024.0);
    state.counters["lame_s"] = baseline / std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["vs_lame"] = baseline > 0 ? tool / baseline : 0;
    state.counters["request_MiB"] = request_mib;
    state.counters["peak_MiB"] = peak;
    state.counters["peak_vs_request"] = request_mib > 0 ? peak / request_mib : 0;
    state.counters["idle_peak_MiB"] = idle_peak;
}
BENCHMARK(BM_Mp3Of120Seconds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- a 4,000,000-element byte array ------------------------------------------

// The destination of write_export_chunk travels percent-encoded.
std::string percent_encoded(const std::string& path) {
    std::string out;
    for (char c : path) out += c == ' ' ? std::string("%20") : c == '%' ? std::string("%25") : std::string(1, c);
    return out;
}

void BM_ByteArrayOf4M(benchmark::State& state) {
    BenchHome home("orvik-bench-bytes");
    const fs::path dir = home.path();
    std::string bytes(4'000'000, '\0');
    std::uint32_t x = 7;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    write_file(dir / "body.bin", bytes);
    std::string request = R"({"cmd":"write_export_file","args":{"path":")" + (dir / "array.bin").string() +
                          R"(","bytes":)";
    append_byte_list(request, bytes);
    request += "}}\n";
    write_file(dir / "array.jsonl", request);
    write_file(dir / "raw.jsonl", R"({"cmd":"write_export_chunk","bodyFile":")" + (dir / "body.bin").string() +
                                      R"(","headers":{"x-path":")" + percent_encoded((dir / "raw.bin").string()) +
                                      R"(","x-first":"1","x-last":"1"}})" + "\n");
    write_file(dir / "idle.jsonl", "{\"cmd\":\"list_projects\"}\n");
    // The request read whole into fresh memory, as the tool, a fresh
    // process, reads it: memory mapped anew every time (this process's heap
    // would hand back the pages of the last time, already faulted in), on
    // huge pages where the system gives them, as the tool's buffer.
    const auto read_whole = [&] {
        constexpr std::size_t kHugePage = std::size_t{2} << 20;
        const std::size_t size = (request.size() + 1 + kHugePage - 1) & ~(kHugePage - 1);
        void* buffer = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer == MAP_FAILED) return false;
        (void)::madvise(buffer, size, MADV_HUGEPAGE);
        const int fd = ::open((dir / "array.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        while (fd >= 0 && got <= request.size()) {
            const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, request.size() + 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer);
        ::munmap(buffer, size);
        if (fd >= 0) ::close(fd);
        return got == request.size();
    };
    double tool = 0, baseline = 0, idle = 0, read_request = 0, write_sync = 0;
    // Each iteration's own ratio: on a busy machine one slow sync (tens of
    // milliseconds) moves the sums' ratio, much less the middle one.
    std::vector<double> ratios;
    for (auto _ : state) {
        const ChildRun a = run_batch(dir / "array.jsonl", dir / "array.txt");
        const ChildRun r = run_batch(dir / "raw.jsonl", dir / "raw.txt");
        const ChildRun i = run_batch(dir / "idle.jsonl", dir / "idle.txt");
        const double r0 = now_seconds();
        const bool read = read_whole();
        const double r1 = now_seconds();
        const bool written = orvik::bench::bare_atomic_write(dir / "bare.bin", bytes);
        const double w = now_seconds() - r1;
        if (!a.ok || !r.ok || !all_answers_ok(dir / "array.txt", 1) || !all_answers_ok(dir / "raw.txt", 1) ||
            read_file(dir / "array.bin") != bytes || read_file(dir / "raw.bin") != bytes || !i.ok || !read ||
            !written) {
            state.SkipWithError("a write failed");
            break;
        }
        state.SetIterationTime(a.seconds);
        tool += a.seconds;
        baseline += r.seconds;
        ratios.push_back(a.seconds / r.seconds);
        idle += i.seconds;
        read_request += r1 - r0;
        write_sync += w;
    }
    const double n = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["raw_s"] = baseline / n;
    state.counters["vs_raw"] = baseline > 0 ? tool / baseline : 0;
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const std::size_t m = ratios.size();
        state.counters["vs_raw_median"] = m % 2 ? ratios[m / 2] : (ratios[m / 2 - 1] + ratios[m / 2]) / 2;
    }
    state.counters["idle_s"] = idle / n;
    state.counters["read_request_s"] = read_request / n;
    state.counters["write_sync_s"] = write_sync / n;
    const double floor = idle + read_request + write_sync;
    state.counters["floor_s"] = floor / n;
    state.counters["vs_floor"] = floor > 0 ? tool / floor : 0;
    state.counters["request_MiB"] = static_cast<double>(request.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ByteArrayOf4M)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

// ---- 20 saves of a 1 MB scene ------------------------------------------------

constexpr const char* kBook = "Bench.orvikproj";

// The JSON text of a scene whose editor document is paragraphs of plain
// text, about `bytes` long.
std::string scene_text(std::size_t bytes, int salt) {
    const std::string sentence = "The harbour lights of Orvik swayed over the black water as Mira walked on. ";
    std::string line;
    for (int i = 0; i < 8; ++i) line += sentence;
    std::string doc = R"({"type":"doc","salt":)" + std::to_string(salt) + R"(,"content":[)";
    for (std::size_t size = 0; size < bytes; size += line.size() + 60) {
        if (size) doc += ',';
        doc += R"({"type":"paragraph","content":[{"type":"text","text":")" + line + R"("}]})";
    }
    doc += "]}";
    return R"({"schemaVersion":1,"id":"s1","wordCount":1000,"updatedAt":"","doc":)" + doc + "}";
}

void BM_TwentySceneSaves(benchmark::State& state) {
    BenchHome home("orvik-bench-saves");
    const fs::path book = home.library_root() / kBook;
    fs::create_directories(book / "scenes");
    std::ofstream(book / "manifest.json")
        << R"({"schemaVersion":1,"id":"bench","title":"B","subtitle":"","author":"","synopsis":"",)"
           R"("coverImage":{"kind":"generated","path":null,"generatedSeed":null},)"
           R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00",)"
           R"("lastEditPosition":{"chapterId":null,"sceneId":null},"structure":[],"characters":[],)"
           R"("lore":{"hasContent":false}})";
    const fs::path dir = home.path();
    std::string requests;
    for (int i = 0; i < 20; ++i) {
        requests += R"({"cmd":"write_scene","args":{"folderName":")" + std::string(kBook) + R"(","scene":)" +
                    scene_text(1'000'000, i % 2) + "}}\n";
    }
    write_file(dir / "saves.jsonl", requests);
    // The bytes of the stored file, as the saves leave it.
    if (!run_batch(dir / "saves.jsonl", dir / "answers.txt").ok || !all_answers_ok(dir / "answers.txt", 20)) {
        state.SkipWithError("write_scene failed");
        return;
    }
    const std::string stored = read_file(book / "scenes" / "s1.json");
#ifdef ORVIK_BENCH_RAPIDJSON_SAVES
    // The same requests for a book folder of the RapidJSON tool's own, so
    // that both write the same kind of place and neither replaces the
    // other's file.
    const std::string other_book = "Rapid.orvikproj";
    fs::create_directories(home.library_root() / other_book / "scenes");
    std::string other_requests = requests;
    for (std::size_t at = 0; (at = other_requests.find(kBook, at)) != std::string::npos; at += other_book.size()) {
        other_requests.replace(at, std::string_view(kBook).size(), other_book);
    }
    write_file(dir / "rapid.jsonl", other_requests);
#endif
    double tool = 0, baseline = 0, rapidjson = 0;
    for (auto _ : state) {
        const ChildRun t = run_batch(dir / "saves.jsonl", dir / "answers.txt");
        const double start = now_seconds();
        for (int i = 0; i < 20; ++i) orvik::bench::bare_atomic_write(book / "scenes" / "bare.json", stored);
        const double bare = now_seconds() - start;
        if (!t.ok || !all_answers_ok(dir / "answers.txt", 20)) {
            state.SkipWithError("write_scene failed");
            break;
        }
#ifdef ORVIK_BENCH_RAPIDJSON_SAVES
        const ChildRun r = run_child({ORVIK_BENCH_RAPIDJSON_SAVES, home.library_root().string()}, dir / "rapid.jsonl",
                                     dir / "rapid.txt");
        if (!r.ok || !all_answers_ok(dir / "rapid.txt", 20)) {
            state.SkipWithError("the RapidJSON tool failed");
            break;
        }
        rapidjson += r.seconds;
#endif
        state.SetIterationTime(t.seconds);
        tool += t.seconds;
        baseline += bare;
    }
    state.counters["bare_s"] = baseline / std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["vs_bare"] = baseline > 0 ? tool / baseline : 0;
    if (rapidjson > 0) {
        state.counters["rapidjson_s"] = rapidjson / std::max<double>(1, static_cast<double>(state.iterations()));
        state.counters["vs_rapidjson"] = tool / rapidjson;
    }
    state.counters["stored_MB"] = static_cast<double>(stored.size()) / 1e6;
}
BENCHMARK(BM_TwentySceneSaves)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// ---- the threads of list_projects ---------------------------------------------

struct Probe {
    bool ok = false;
    int threads = -1;
    double cpu_seconds = 0;
};

// Runs the tool in batch mode over pipes: list_projects, then the number of
// its threads while it waits for the next request, then its processor time
// once its input is closed.
Probe probe_list_projects(const std::vector<std::string>& extra_env) {
    Probe probe;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return probe;
    if (::pipe2(out, O_CLOEXEC) != 0) return probe;
    std::vector<std::string> env_storage(extra_env);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("OPENBLAS_NUM_THREADS=") || entry.starts_with("OMP_NUM_THREADS=") ||
            entry.starts_with("GOTO_NUM_THREADS="))
            continue;
        envp.push_back(*e);
    }
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string tool = tool_path();
    char* argv[] = {tool.data(), const_cast<char*>("--batch"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned == 0) {
        const std::string request = "{\"cmd\":\"list_projects\"}\n";
        std::string answer;
        if (::write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char c;
            while (answer.empty() || answer.back() != '\n') {
                pollfd p{out[0], POLLIN, 0};
                if (::poll(&p, 1, 60'000) <= 0 || ::read(out[0], &c, 1) != 1) break;
                answer += c;
            }
        }
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Threads:")) probe.threads = std::stoi(line.substr(8));
        }
        ::close(in[1]);
        int exit_status = 0;
        rusage usage{};
        ::wait4(pid, &exit_status, 0, &usage);
        probe.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        probe.ok = answer == "{\"ok\":[]}\n" && WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0;
    } else {
        ::close(in[1]);
    }
    ::close(out[0]);
    return probe;
}

// ---- read_all_scenes of a 2,000-scene book ---------------------------------

void BM_ReadAllScenes(benchmark::State& state) {
    const orvik::bench::WholeBook& book = orvik::bench::whole_book();
    const fs::path dir = book.home_path();
    write_file(dir / "read.jsonl",
               std::string(R"({"cmd":"read_all_scenes","args":{"folderName":")") + orvik::bench::kWholeBook + "\"}}\n");
    write_file(dir / "idle.jsonl", "{\"cmd\":\"list_projects\"}\n");
    for (auto _ : state) {
        const ChildRun t = run_batch(dir / "read.jsonl", dir / "read.txt");
        if (!t.ok || !all_answers_ok(dir / "read.txt", 1)) {
            state.SkipWithError("the tool's read_all_scenes failed");
            break;
        }
        state.SetIterationTime(t.seconds);
    }
    const double peak = batch_peak_mib(dir / "read.jsonl", dir / "read.txt");
    const double idle_peak = batch_peak_mib(dir / "idle.jsonl", dir / "idle.txt");
    // The answer line less its "{\"ok\":" and "}\n".
    const double answer_mib = static_cast<double>(fs::file_size(dir / "read.txt") - 8) / (1024.0 * 1024.0);
    state.counters["answer_MiB"] = answer_mib;
    state.counters["peak_MiB"] = peak;
    state.counters["idle_peak_MiB"] = idle_peak;
    state.counters["added_vs_answer"] = answer_mib > 0 ? (peak - idle_peak) / answer_mib : 0;
}
BENCHMARK(BM_ReadAllScenes)
    ->Name("BM_BatchReadAllScenes")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_ListProjectsThreads(benchmark::State& state) {
    BenchHome home("orvik-bench-threads");
    int threads = 0, threads_one = 0;
    double cpu = 0, cpu_one = 0;
    for (auto _ : state) {
        const double start = now_seconds();
        const Probe p = probe_list_projects({});
        const double seconds = now_seconds() - start;
        const Probe one = probe_list_projects({"OPENBLAS_NUM_THREADS=1"});
        if (!p.ok || !one.ok) {
            state.SkipWithError("list_projects failed");
            break;
        }
        state.SetIterationTime(seconds);
        threads = std::max(threads, p.threads);
        threads_one = std::max(threads_one, one.threads);
        cpu += p.cpu_seconds;
        cpu_one += one.cpu_seconds;
    }
    const double n = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["threads"] = threads;
    state.counters["threads_blas1"] = threads_one;
    state.counters["cpu_ms"] = 1000 * cpu / n;
    state.counters["cpu_ms_blas1"] = 1000 * cpu_one / n;
    state.counters["vs_blas1_cpu"] = cpu_one > 0 ? cpu / cpu_one : 0;
}
BENCHMARK(BM_ListProjectsThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
