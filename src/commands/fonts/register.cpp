/*
 * Binds five command names to the font functions, each row listing its argument names in the order
 * of the function's parameters.
 */
#include "commands/fonts/register.h"

#include <string>

#include "commands/fonts/user_fonts.h"
#include "dispatch/registry.h"

namespace orvik::fonts {

using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_font_commands(dispatch::Registry& registry) {
    registry.add("read_user_fonts_manifest", RunClass::Sync, &read_user_fonts_manifest);
    registry.add("write_user_fonts_manifest", RunClass::Sync, &write_user_fonts_manifest, arg<string>("json"));
    registry.add("import_user_font_file", RunClass::Sync, &import_user_font_file, arg<string>("sourcePath"),
                 arg<string>("destName"));
    // The function returns a std::string, as the manifest reader does for text, so the lambda
    // wraps it in RawBytes to mark the result as bytes.
    registry.add(
        "read_user_font_file", RunClass::Sync,
        [](const string& name) { return dispatch::RawBytes{read_user_font_file(name)}; }, arg<string>("name"));
    registry.add("delete_user_font_file", RunClass::Sync, &delete_user_font_file, arg<string>("name"));
}

}  // namespace orvik::fonts
