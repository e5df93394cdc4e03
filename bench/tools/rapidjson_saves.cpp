// The baseline of the batch of scene saves: the least a tool must do for
// each `write_scene` request line, written with RapidJSON. It reads a line,
// parses it (checking its UTF-8), writes the scene in the pretty layout with
// two spaces, stores it the atomic way (write, fsync, rename over the
// target, fsync of the folder) under <library root>/<folderName>/scenes/
// <id>.json, and answers {"ok":null}. Nothing else: no record, no history,
// no checks of names.
//
//   orvik_bench_rapidjson_saves <library root> < requests > answers
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace {

bool atomic_write(const std::string& folder, const std::string& name, const char* data, std::size_t size) {
    const std::string target = folder + "/" + name;
    const std::string temporary = folder + "/." + name + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return ok;
}

const char* save(const std::string& root, std::string& line) {
    rapidjson::Document request;
    request.ParseInsitu<rapidjson::kParseValidateEncodingFlag>(line.data());
    if (request.HasParseError()) return rapidjson::GetParseError_En(request.GetParseError());
    if (!request.IsObject() || !request.HasMember("args")) return "no arguments";
    const rapidjson::Value& args = request["args"];
    if (!args.IsObject() || !args.HasMember("folderName") || !args.HasMember("scene")) return "no scene";
    const rapidjson::Value& folder = args["folderName"];
    const rapidjson::Value& scene = args["scene"];
    if (!folder.IsString() || !scene.IsObject() || !scene.HasMember("id") || !scene["id"].IsString()) {
        return "no scene id";
    }
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', 2);
    scene.Accept(writer);
    const std::string scenes = root + "/" + folder.GetString() + "/scenes";
    if (!atomic_write(scenes, std::string(scene["id"].GetString()) + ".json", text.GetString(), text.GetSize())) {
        return "the write failed";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <library root> < requests\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    std::ios::sync_with_stdio(false);
    std::string line;
    bool all_ok = true;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const char* error = save(root, line);
        if (error == nullptr) {
            std::fputs("{\"ok\":null}\n", stdout);
        } else {
            std::fprintf(stdout, "{\"err\":\"%s\"}\n", error);
            all_ok = false;
        }
    }
    return all_ok ? 0 : 1;
}
