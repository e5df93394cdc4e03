#include "commands/fonts/register.h"

#include <string>

#include "commands/fonts/user_fonts.h"
#include "dispatch/registry.h"

namespace orvik::fonts {

using app::App;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_font_commands(dispatch::Registry& registry) {
    registry.add(
        "read_user_fonts_manifest", RunClass::Sync, [](App&) { return read_user_fonts_manifest(); }, app_handle());
    registry.add(
        "write_user_fonts_manifest", RunClass::Sync, [](App&, const string& json) { write_user_fonts_manifest(json); },
        app_handle(), arg<string>("json"));
    registry.add(
        "import_user_font_file", RunClass::Sync,
        [](App&, const string& source, const string& dest) { import_user_font_file(source, dest); }, app_handle(),
        arg<string>("sourcePath"), arg<string>("destName"));
    registry.add(
        "read_user_font_file", RunClass::Sync,
        [](App&, const string& name) { return dispatch::RawBytes{read_user_font_file(name)}; }, app_handle(),
        arg<string>("name"));
    registry.add(
        "delete_user_font_file", RunClass::Sync, [](App&, const string& name) { delete_user_font_file(name); },
        app_handle(), arg<string>("name"));
}

}  // namespace orvik::fonts
