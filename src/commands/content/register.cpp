/*
 * Binds the names of the content commands to the C++ functions that carry them out, together with
 * the keys under which their arguments arrive. Each row gives the name, the run class, the
 * function and then one arg per parameter. The descriptors stand in the order of the function's
 * parameters, so a key may be spelled differently from the parameter it fills. The work is split
 * into one helper per group of commands, and register_content_commands calls them all on the same
 * registry.
 */
#include "commands/content/register.h"

#include <string>
#include <vector>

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

using dispatch::arg;
using dispatch::Registry;
using dispatch::RunClass;
using Text = const std::string&;

// Text arguments are read as std::string even where a function takes a std::string_view, because a
// view needs a string that owns the characters for the length of the call.
void register_beats_and_arguments(Registry& r) {
    r.add("list_beats", RunClass::Sync, &list_beats, arg<std::string>("folderName"));
    r.add("write_beat", RunClass::Sync, &write_beat, arg<std::string>("folderName"), arg<records::BeatCard>("beat"));
    r.add("delete_beat", RunClass::Sync, &delete_beat, arg<std::string>("folderName"), arg<std::string>("beatId"));
    r.add("reorder_beats", RunClass::Sync, &reorder_beats, arg<std::string>("folderName"),
          arg<std::vector<records::BeatOrderUpdate>>("updates"));

    // The keys of this group are not uniform: the record arrives under "card", while its id
    // arrives under "argumentId".
    r.add("list_arguments", RunClass::Sync, &list_arguments, arg<std::string>("folderName"));
    r.add("write_argument", RunClass::Sync, &write_argument, arg<std::string>("folderName"),
          arg<records::ArgumentCard>("card"));
    r.add("delete_argument", RunClass::Sync, &delete_argument, arg<std::string>("folderName"),
          arg<std::string>("argumentId"));
    r.add("reorder_arguments", RunClass::Sync, &reorder_arguments, arg<std::string>("folderName"),
          arg<std::vector<records::ArgumentOrderUpdate>>("updates"));
}

// These records belong to the library and not to a book, so no row here takes "folderName", and
// the listings take no argument at all.
void register_library_documents(Registry& r) {
    r.add("list_notes", RunClass::Sync, &list_notes);
    r.add("write_note", RunClass::Sync, &write_note, arg<records::NoteEntry>("entry"));
    r.add("delete_note", RunClass::Sync, &delete_note, arg<std::string>("entryId"));

    r.add("list_todos", RunClass::Sync, &list_todos);
    r.add("write_todo", RunClass::Sync, &write_todo, arg<records::TodoItem>("item"));
    r.add("delete_todo", RunClass::Sync, &delete_todo, arg<std::string>("todoId"));

    r.add("list_todo_boards", RunClass::Sync, &list_todo_boards);
    r.add("write_todo_board", RunClass::Sync, &write_todo_board, arg<records::TodoBoard>("board"));
    r.add("delete_todo_board", RunClass::Sync, &delete_todo_board, arg<std::string>("boardId"));

    r.add("read_user_dictionary", RunClass::Sync, &read_user_dictionary);
    // The list under "words" replaces the stored dictionary as a whole, so a caller that adds one
    // word has to send all the others with it.
    r.add("write_user_dictionary", RunClass::Sync, &write_user_dictionary, arg<std::vector<std::string>>("words"));
}

// Adds the read and the write command of one lore document. For the layout, "read_lore_layout"
// takes "folderName" and ends in read_lore_document with LoreDocument::Layout, while
// "write_lore_layout" also takes the new value under the key "layout".
void register_lore_document(Registry& r, dispatch::CommandName read_name, dispatch::CommandName write_name,
                            const char* key, LoreDocument document) {
    // The front end names the document by the command, not by an argument, so the lambda supplies
    // it. It is captured by value because the parameter is gone once this function returns, while
    // the command is called later.
    r.add(
        read_name, RunClass::Sync, [document](Text folder) { return read_lore_document(document, folder); },
        arg<std::string>("folderName"));
    r.add(
        write_name, RunClass::Sync,
        [document](Text folder, const json::Value& value) { write_lore_document(document, folder, value); },
        arg<std::string>("folderName"), arg<json::Value>(key));
}

void register_lore(Registry& r) {
    r.add("list_lore_entries", RunClass::Sync, &list_lore_entries, arg<std::string>("folderName"));
    r.add("write_lore_entry", RunClass::Sync, &write_lore_entry, arg<std::string>("folderName"),
          arg<records::LoreEntry>("entry"));
    r.add("delete_lore_entry", RunClass::Sync, &delete_lore_entry, arg<std::string>("folderName"),
          arg<std::string>("entryId"));
    r.add("read_lore_collections", RunClass::Sync, &read_lore_collections, arg<std::string>("folderName"));
    r.add("write_lore_collections", RunClass::Sync, &write_lore_collections, arg<std::string>("folderName"),
          arg<std::vector<records::LoreCollection>>("collections"));
    // These three hold any JSON value, so one helper serves them all. The collections above have a
    // record type of their own and therefore need their own pair of functions.
    register_lore_document(r, "read_lore_layout", "write_lore_layout", "layout", LoreDocument::Layout);
    register_lore_document(r, "read_lore_sections", "write_lore_sections", "sections", LoreDocument::Sections);
    register_lore_document(r, "read_lore_timeline", "write_lore_timeline", "timeline", LoreDocument::Timeline);
}

void register_characters_and_research(Registry& r) {
    r.add("list_characters", RunClass::Sync, &list_characters, arg<std::string>("folderName"));
    r.add("write_character", RunClass::Sync, &write_character, arg<std::string>("folderName"),
          arg<records::CharacterFile>("character"));
    r.add("delete_character", RunClass::Sync, &delete_character, arg<std::string>("folderName"),
          arg<std::string>("characterId"));
    // The three descriptors must keep this order: folder, character, then the flag.
    r.add("restore_character", RunClass::Sync, &restore_character, arg<std::string>("folderName"),
          arg<records::CharacterFile>("character"), arg<bool>("inBook"));
    r.add("make_character_local", RunClass::Sync, &make_character_local, arg<std::string>("folderName"),
          arg<std::string>("characterId"));

    r.add("list_research_entries", RunClass::Sync, &list_research_entries, arg<std::string>("folderName"));
    r.add("write_research_entry", RunClass::Sync, &write_research_entry, arg<std::string>("folderName"),
          arg<records::ResearchEntry>("entry"));
    r.add("delete_research_entry", RunClass::Sync, &delete_research_entry, arg<std::string>("folderName"),
          arg<std::string>("entryId"));
}

}  // namespace

// The group helpers are local to this file and run only from here, so a new group must be called
// here or its commands will not be registered.
void register_content_commands(Registry& registry) {
    register_beats_and_arguments(registry);
    register_library_documents(registry);
    register_lore(registry);
    register_characters_and_research(registry);
}

}  // namespace orvik::content
