#include "commands/content/register.h"

#include <string>
#include <vector>

#include "app/app.h"
#include "commands/content/arguments.h"
#include "commands/content/beats.h"
#include "commands/content/characters.h"
#include "commands/content/dictionary.h"
#include "commands/content/library_documents.h"
#include "commands/content/lore.h"
#include "commands/content/research.h"
#include "dispatch/registry.h"

namespace orvik::content {

namespace {

using app::App;
using dispatch::app_handle;
using dispatch::arg;
using dispatch::Registry;
using dispatch::RunClass;
using Text = const std::string&;

void register_beats_and_arguments(Registry& r) {
    r.add("list_beats", RunClass::Sync, [](App&, Text folder) { return list_beats(folder); }, app_handle(),
          arg<std::string>("folderName"));
    r.add("write_beat", RunClass::Sync, [](App&, Text folder, records::BeatCard beat) { write_beat(folder, std::move(beat)); },
          app_handle(), arg<std::string>("folderName"), arg<records::BeatCard>("beat"));
    r.add("delete_beat", RunClass::Sync, [](App&, Text folder, Text id) { delete_beat(folder, id); }, app_handle(),
          arg<std::string>("folderName"), arg<std::string>("beatId"));
    r.add("reorder_beats", RunClass::Sync,
          [](App&, Text folder, const std::vector<records::BeatOrderUpdate>& updates) { reorder_beats(folder, updates); },
          app_handle(), arg<std::string>("folderName"), arg<std::vector<records::BeatOrderUpdate>>("updates"));

    r.add("list_arguments", RunClass::Sync, [](App&, Text folder) { return list_arguments(folder); }, app_handle(),
          arg<std::string>("folderName"));
    r.add("write_argument", RunClass::Sync,
          [](App&, Text folder, records::ArgumentCard card) { write_argument(folder, std::move(card)); }, app_handle(),
          arg<std::string>("folderName"), arg<records::ArgumentCard>("card"));
    r.add("delete_argument", RunClass::Sync, [](App&, Text folder, Text id) { delete_argument(folder, id); },
          app_handle(), arg<std::string>("folderName"), arg<std::string>("argumentId"));
    r.add("reorder_arguments", RunClass::Sync,
          [](App&, Text folder, const std::vector<records::ArgumentOrderUpdate>& updates) {
              reorder_arguments(folder, updates);
          },
          app_handle(), arg<std::string>("folderName"), arg<std::vector<records::ArgumentOrderUpdate>>("updates"));
}

void register_library_documents(Registry& r) {
    r.add("list_notes", RunClass::Sync, [](App&) { return list_notes(); }, app_handle());
    r.add("write_note", RunClass::Sync, [](App&, records::NoteEntry entry) { write_note(std::move(entry)); },
          app_handle(), arg<records::NoteEntry>("entry"));
    r.add("delete_note", RunClass::Sync, [](App&, Text id) { delete_note(id); }, app_handle(),
          arg<std::string>("entryId"));

    r.add("list_todos", RunClass::Sync, [](App&) { return list_todos(); }, app_handle());
    r.add("write_todo", RunClass::Sync, [](App&, records::TodoItem item) { write_todo(std::move(item)); },
          app_handle(), arg<records::TodoItem>("item"));
    r.add("delete_todo", RunClass::Sync, [](App&, Text id) { delete_todo(id); }, app_handle(),
          arg<std::string>("todoId"));

    r.add("list_todo_boards", RunClass::Sync, [](App&) { return list_todo_boards(); }, app_handle());
    r.add("write_todo_board", RunClass::Sync, [](App&, const records::TodoBoard& board) { write_todo_board(board); },
          app_handle(), arg<records::TodoBoard>("board"));
    r.add("delete_todo_board", RunClass::Sync, [](App&, Text id) { delete_todo_board(id); }, app_handle(),
          arg<std::string>("boardId"));

    r.add("read_user_dictionary", RunClass::Sync, [](App&) { return read_user_dictionary(); }, app_handle());
    r.add("write_user_dictionary", RunClass::Sync,
          [](App&, const std::vector<std::string>& words) { write_user_dictionary(words); }, app_handle(),
          arg<std::vector<std::string>>("words"));
}

void register_lore_document(Registry& r, dispatch::CommandName read_name, dispatch::CommandName write_name,
                            const char* key, LoreDocument document) {
    r.add(read_name, RunClass::Sync, [document](App&, Text folder) { return read_lore_document(document, folder); },
          app_handle(), arg<std::string>("folderName"));
    r.add(write_name, RunClass::Sync,
          [document](App&, Text folder, const json::Value& value) { write_lore_document(document, folder, value); },
          app_handle(), arg<std::string>("folderName"), arg<json::Value>(key));
}

void register_lore(Registry& r) {
    r.add("list_lore_entries", RunClass::Sync, [](App&, Text folder) { return list_lore_entries(folder); },
          app_handle(), arg<std::string>("folderName"));
    r.add("write_lore_entry", RunClass::Sync,
          [](App&, Text folder, records::LoreEntry entry) { write_lore_entry(folder, std::move(entry)); },
          app_handle(), arg<std::string>("folderName"), arg<records::LoreEntry>("entry"));
    r.add("delete_lore_entry", RunClass::Sync, [](App&, Text folder, Text id) { delete_lore_entry(folder, id); },
          app_handle(), arg<std::string>("folderName"), arg<std::string>("entryId"));
    r.add("read_lore_collections", RunClass::Sync, [](App&, Text folder) { return read_lore_collections(folder); },
          app_handle(), arg<std::string>("folderName"));
    r.add("write_lore_collections", RunClass::Sync,
          [](App&, Text folder, const std::vector<records::LoreCollection>& collections) {
              write_lore_collections(folder, collections);
          },
          app_handle(), arg<std::string>("folderName"), arg<std::vector<records::LoreCollection>>("collections"));
    register_lore_document(r, "read_lore_layout", "write_lore_layout", "layout", LoreDocument::Layout);
    register_lore_document(r, "read_lore_sections", "write_lore_sections", "sections", LoreDocument::Sections);
    register_lore_document(r, "read_lore_timeline", "write_lore_timeline", "timeline", LoreDocument::Timeline);
}

void register_characters_and_research(Registry& r) {
    r.add("list_characters", RunClass::Sync, [](App&, Text folder) { return list_characters(folder); },
          app_handle(), arg<std::string>("folderName"));
    r.add("write_character", RunClass::Sync,
          [](App&, Text folder, records::CharacterFile character) { write_character(folder, std::move(character)); },
          app_handle(), arg<std::string>("folderName"), arg<records::CharacterFile>("character"));
    r.add("delete_character", RunClass::Sync, [](App&, Text folder, Text id) { delete_character(folder, id); },
          app_handle(), arg<std::string>("folderName"), arg<std::string>("characterId"));
    r.add("restore_character", RunClass::Sync,
          [](App&, Text folder, records::CharacterFile character, bool in_book) {
              restore_character(folder, std::move(character), in_book);
          },
          app_handle(), arg<std::string>("folderName"), arg<records::CharacterFile>("character"),
          arg<bool>("inBook"));
    r.add("make_character_local", RunClass::Sync,
          [](App&, Text folder, Text id) { return make_character_local(folder, id); }, app_handle(),
          arg<std::string>("folderName"), arg<std::string>("characterId"));

    r.add("list_research_entries", RunClass::Sync, [](App&, Text folder) { return list_research_entries(folder); },
          app_handle(), arg<std::string>("folderName"));
    r.add("write_research_entry", RunClass::Sync,
          [](App&, Text folder, records::ResearchEntry entry) { write_research_entry(folder, std::move(entry)); },
          app_handle(), arg<std::string>("folderName"), arg<records::ResearchEntry>("entry"));
    r.add("delete_research_entry", RunClass::Sync,
          [](App&, Text folder, Text id) { delete_research_entry(folder, id); }, app_handle(),
          arg<std::string>("folderName"), arg<std::string>("entryId"));
}

}  // namespace

void register_content_commands(Registry& registry) {
    register_beats_and_arguments(registry);
    register_library_documents(registry);
    register_lore(registry);
    register_characters_and_research(registry);
}

}  // namespace orvik::content
