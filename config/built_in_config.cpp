/*
 * Turns compiled-in constants into the configuration and package records the program works with.
 * build_built_in_config takes the window from main_window, passes the development address through
 * parse_url and stores the updater's settings as JSON under its plugin name, where plugin() finds
 * them; find_window looks windows up by label. Nothing is cached, so each builder call makes a
 * fresh record owned by the caller.
 */
#include "config/built_in_config.h"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#ifndef ORVIK_CLOUD_BASE_URL
#define ORVIK_CLOUD_BASE_URL "https://cloud.morvane.invalid"
#endif
#ifndef ORVIK_UPDATER_PUBKEY
#define ORVIK_UPDATER_PUBKEY ""
#endif

namespace orvik::config {

namespace {

constexpr std::string_view kDevUrlText = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kBundleIcons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};
constexpr std::string_view kUpdaterInstallMode = "passive";
// The project template's placeholders, never filled in.
constexpr std::string_view kPackageAuthors = "you";
constexpr std::string_view kPackageDescription = "A desktop application";

// A digit, '+', '-' or '.' counts only after the first character, so "h2" is a scheme and "2h" is
// not.
bool is_scheme_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

WindowEntry main_window() {
    WindowEntry w;
    w.label = std::string(kMainWindowLabel);
    w.create = false;  // the setup step builds it itself, at its saved placement
    w.url = {WindowUrl::Kind::App, "index.html"};
    w.title = std::string(kProductName);
    // Equal to WindowEntry's own defaults but set here as well, so changing those leaves this
    // window's size alone.
    w.width = 800.0;
    w.height = 600.0;
    return w;  // every other key keeps the shell's default
}

}  // namespace

std::string_view built_in_cloud_base_url() { return ORVIK_CLOUD_BASE_URL; }
std::string_view built_in_updater_pubkey() { return ORVIK_UPDATER_PUBKEY; }

std::string Url::to_string() const {
    std::string s = scheme + "://" + host;
    // Written only when a port was given; path brings its own leading slash.
    if (port) s += fmt::format(":{}", *port);
    return s + path;
}

std::optional<Url> parse_url(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    Url url;
    for (std::size_t i = 0; i < sep; ++i) {
        if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
        // Lower case makes "HTTP" and "http" equal under Url's operator==; the host keeps its
        // case.
        url.scheme += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    }
    std::string_view rest = text.substr(sep + 3);
    const auto path_start = rest.find('/');
    // Without a slash path_start is npos: the whole rest becomes the authority and path keeps its
    // default "/".
    std::string_view authority = rest.substr(0, path_start);
    if (path_start != std::string_view::npos) url.path = rest.substr(path_start);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        std::uint16_t value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The 16-bit target makes from_chars refuse 65536, and the end check refuses "80x"; an
        // empty port and port 0 are refused as well.
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0) return std::nullopt;
        url.port = value;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    url.host = authority;
    return url;
}

// The pointer leads into app.windows, so it is lost when that vector reallocates or the
// configuration goes away.
const WindowEntry* BuiltInConfig::find_window(std::string_view label) const {
    for (const auto& w : app.windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

const json::Value* BuiltInConfig::plugin(std::string_view name) const {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : &it->second;
}

BuiltInConfig build_built_in_config() {
    BuiltInConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersionText);
    config.identifier = std::string(kIdentifier);
    config.app.windows.push_back(main_window());

    auto dev_url = parse_url(kDevUrlText);
    if (!dev_url) throw std::logic_error(fmt::format("built-in development address {} does not parse", kDevUrlText));
    config.build.dev_url = std::move(*dev_url);
    config.build.frontend_dist = std::string(kFrontendDist);
    for (auto icon : kBundleIcons) config.bundle.icons.emplace_back(icon);

    json::Object updater;
    // kUpdateEndpointPath starts with a slash, so trailing ones are dropped from the base to keep
    // "//v1" out of the endpoint.
    std::string_view base = built_in_cloud_base_url();
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The path is an argument, not part of the format string, so fmt leaves its doubled braces as
    // they are for the updater.
    updater["endpoints"] = json::Value::array({fmt::format("{}{}", base, kUpdateEndpointPath)});
    updater["pubkey"] = std::string(built_in_updater_pubkey());
    updater["windows"] = json::Value::object({{"installMode", std::string(kUpdaterInstallMode)}});
    config.plugins[std::string(kUpdaterPluginName)] = json::Value(std::move(updater));
    return config;
}

PackageInfo build_package_info() {
    PackageInfo info;
    info.name = std::string(kProductName);
    const std::string version_text(kVersionText);
    auto version = parse_semver(version_text);
    // The configuration carries the version as plain text; this record needs it parsed, so a
    // malformed text stops here.
    if (!version) throw std::logic_error(fmt::format("built-in version {} does not parse", version_text));
    info.version = std::move(*version);
    info.authors = std::string(kPackageAuthors);
    info.description = std::string(kPackageDescription);
    info.package_name = std::string(kPackageName);
    return info;
}

}  // namespace orvik::config
