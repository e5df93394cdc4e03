// The baseline of the batch of scene saves: the least a tool must do for
// each `write_scene` request line, written with RapidJSON. It reads a line,
// parses it (checking its UTF-8), writes the scene in the pretty layout with
// two spaces, stores it the atomic way (write, fsync, rename over the
// target, fsync of the folder) under <library root>/<folderName>/scenes/
// <id>.json, and answers {"ok":null}. Nothing else: no record, no history,
// no checks of names.
//
//   orvik_bench_rapidjson_saves <library root> < requests > answers
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "bare_write.h"

namespace {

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
    const std::filesystem::path target =
        std::filesystem::path(root) / folder.GetString() / "scenes" / (std::string(scene["id"].GetString()) + ".json");
    if (!orvik::bench::bare_atomic_write(target, std::string_view(text.GetString(), text.GetSize()))) {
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
