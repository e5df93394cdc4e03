// The tutorial book: "The Long Road", a short fiction manuscript of two
// chapters and four scenes, one character with a portrait, two lore entries,
// a beat board of three columns and four beats, and a freeform board. Every
// identifier in it is new at each creation.
#include <filesystem>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/content/beats.h"
#include "commands/content/characters.h"
#include "commands/content/lore.h"
#include "commands/images/covers.h"
#include "commands/paths/book_paths.h"
#include "commands/samples/sample_books.h"
#include "commands/samples/sample_build.h"
#include "commands/samples/sample_pictures.h"
#include "commands/samples/sample_text.h"
#include "commands/storage/scenes.h"
#include "json/writer.h"
#include "records/book_manifest.h"

namespace fs = std::filesystem;

namespace orvik::samples {

using json::Value;

namespace {

// The title goes into the chapter's node in the manifest structure, the paragraphs into the
// scene's own file, so the two halves meet again only through the scene id that write_tutorial
// gives them.
struct SampleScene {
    // A view is enough because the titles are string literals, which live as long as the program.
    std::string_view title;
    std::vector<std::string> paragraphs;
};

// Thirteen paragraphs in the manner of a first draft (stock phrases, adverbs,
// filter verbs) for the tutorial's editing tools to find. The four scenes
// count 116, 80, 86 and 82 words.
const std::vector<SampleScene>& chapter_one() {
    static const std::vector<SampleScene> scenes = {
        {"Arrival",
         {"It was a dark and stormy night when Mira finally reached Aldenmoor. The rain fell heavily on the old "
          "road, and she slowly realised that she was really very tired.",
          "She noticed that the great gates of the town were standing wide open. Nobody guarded them, and the "
          "lanterns above the arch swung quietly in the bitter wind.",
          "Mira stepped carefully through the gates and heard footsteps behind her. She suddenly felt that someone "
          "had been watching her ever since she had left the forest.",
          "A tall stranger in a dark cloak stood silently beside the well. He slowly raised one hand in greeting, "
          "and she saw that his face was hidden by a deep hood."}},
        {"The Stranger",
         {"The stranger said quietly that he had been sent to find her. Mira felt her heart beat faster, and she "
          "really wished she had stayed on the road.",
          "She listened carefully to his voice \u2014 it sounded strangely familiar. She suddenly realised that she "
          "had heard it many times before, long ago, in happier days.",
          "He pushed back his hood at last, and she saw that it was Tomas. Her oldest friend smiled warmly, and the "
          "cold night seemed kinder."}},
    };
    return scenes;
}

const std::vector<SampleScene>& chapter_two() {
    // Kept for the whole run like the first chapter's list. The order here is the order of the
    // scenes in the chapter.
    static const std::vector<SampleScene> scenes = {
        {"A Reckoning",
         {"The next morning Baron Aldric summoned them to the great hall. He looked down at Mira coldly and told "
          "her that an old debt had finally come due.",
          "Mira noticed that the Baron's hands were shaking slightly as he spoke. She realised that he was really "
          "afraid of something, though he tried hard to hide it.",
          "She answered him firmly \u2014 she would not hear another excuse. The Baron had broken his word far too "
          "often, and this time she would really see the debt paid."}},
        {"Departure",
         {"They left the sleeping town very quietly before dawn. The streets were empty, and Mira felt that the old "
          "houses were watching them go with silent disapproval.",
          "Tomas walked beside her without a word, and she noticed that he kept glancing back at the walls. She "
          "suddenly understood that he was afraid of being followed.",
          "At the crossroads they stopped and looked south \u2014 the long road stretched out before them. Mira "
          "smiled slowly, because at long last she felt truly free."}},
    };
    return scenes;
}

// Fills what both lore entries share, with a new id for each call. The time comes from the caller
// so that the entry carries the same stamp as the rest of the book. The date, track and account
// fields are not touched here; the history entry sets them on the returned record.
records::LoreEntry lore_entry(std::string category, std::string title, std::string notes, const std::string& now) {
    records::LoreEntry entry;
    entry.schema_version = 1;
    entry.id = new_uuid_v4();
    entry.category = std::move(category);
    entry.title = std::move(title);
    entry.updated_at = now;
    entry.notes = std::move(notes);
    return entry;
}

// Makes a new id on each call, so a column has to be built once and that same object used both for
// the beats' column ids and for the manifest.
records::BoardColumn board_column(std::string title) {
    return records::BoardColumn{.id = new_uuid_v4(), .title = std::move(title), .color = std::nullopt, .collapsed = false};
}

// The id is passed in, not made here, because the cards must name the same tag id in their
// "tagIds".
Value freeform_tag(std::string_view name, std::string_view kind, std::string_view color, const std::string& id) {
    return Value::object({{"color", color}, {"id", id}, {"kind", kind}, {"name", name}});
}

// Works from the references outwards: tag and card ids are made first, then the cards that name
// tags, then the links that name cards, and last the canvas that holds cards, links and frame.
// Returns the JSON text; the caller writes it.
std::string freeform_board() {
    const std::vector<std::string> tag_ids = {new_uuid_v4(), new_uuid_v4(), new_uuid_v4()};
    // These names are references into tag_ids, which is const and so never moves its elements.
    const std::string& mira = tag_ids[0];
    const std::string& tomas = tag_ids[1];
    const std::string& politics = tag_ids[2];
    std::vector<std::string> card_ids;
    // One id for each card index, 0 to 4. A sixth card needs this bound raised too, as the card
    // and link builders look ids up with at(), which throws std::out_of_range for index 5.
    for (int i = 0; i < 5; ++i) card_ids.push_back(new_uuid_v4());

    const Value tags = Value::array({
        freeform_tag("Mira", "character", "#a78bfa", mira),
        freeform_tag("Tomas", "character", "#38bdf8", tomas),
        freeform_tag("Politics", "other", "#f59e0b", politics),
    });
    // The second argument picks the card's id and the next numbers are x and y. The frame below
    // lists no card ids, so what it holds follows from these positions alone: the two cards at x
    // 330, with y 20 and 170, fall within it, while those at x 0 and 660 lie outside its span of
    // 300 to 580.
    const Value cards = Value::array({
        sample_freeform_card(card_ids, 0, "Mira returns to Aldenmoor", 0, 90, "character", {mira}),
        sample_freeform_card(card_ids, 1, "Tomas arrives with a warning", 330, 20, "event", {tomas}),
        sample_freeform_card(card_ids, 2, "The Baron calls in old debts", 330, 170, "event", {politics}),
        sample_freeform_card(card_ids, 3, "Why did the treasury run dry?", 660, 170, "question", {politics}),
        sample_freeform_card(card_ids, 4, "Mira and Tomas leave together", 660, 20, "event", {mira, tomas}),
    });
    // The numbers are indexes into card_ids, from first and to second: 1, 4 runs from Tomas's
    // arrival to the departure. Reordering the cards' indexes above means renumbering these.
    const Value links = Value::array({
        sample_freeform_link(card_ids, 0, 1, "brings"),
        sample_freeform_link(card_ids, 0, 2, std::nullopt),
        sample_freeform_link(card_ids, 1, 4, "so they"),
        sample_freeform_link(card_ids, 2, 4, "forces"),
        sample_freeform_link(card_ids, 2, 3, std::nullopt),
    });
    const std::string canvas_id = new_uuid_v4();
    // The frame's rectangle (x 300 to 580, y -50 to 290) holds cards 2 and 3.
    const Value frames = Value::array({Value::object({
        {"height", 340},
        {"id", new_uuid_v4()},
        {"title", "Rising tension"},
        {"width", 280},
        {"x", 300},
        {"y", -50},
    })});
    const Value canvas = Value::object({
        {"cards", cards},
        {"colour", "#a78bfa"},
        {"frames", frames},
        {"id", canvas_id},
        {"links", links},
        {"name", "Story map"},
        {"viewport", Value::object({{"x", 60}, {"y", 90}, {"zoom", 0.9}})},
    });
    // Tags sit beside the canvases, not inside one; a card reaches them by id through its
    // "tagIds".
    return json::to_pretty(Value::object({
        {"canvases", Value::array({canvas})},
        {"schemaVersion", 1},
        {"tags", tags},
    }));
}

}  // namespace

// The position is unsigned, so a card can't be placed left of or above zero: passing -50 would
// wrap to 4294967246. The frame can have y -50 because it is written as a plain JSON object. An
// index outside card_ids throws std::out_of_range.
Value sample_freeform_card(const std::vector<std::string>& card_ids, std::size_t index, std::string_view text,
                           std::uint32_t x, std::uint32_t y, std::optional<std::string_view> kind,
                           const std::vector<std::string>& tag_ids) {
    // Turns each id string into a JSON value. With no tags the card still gets a "tagIds" key,
    // holding an empty array.
    json::Array tags(tag_ids.begin(), tag_ids.end());
    Value card = Value::object({
        {"id", card_ids.at(index)},
        {"tagIds", Value(std::move(tags))},
        {"text", text},
        {"x", x},
        {"y", y},
    });
    // Without a kind the key is left out altogether, not written as null.
    if (kind) card["kind"] = Value(*kind);
    return card;
}

// The link gets an id of its own, while both ends must be indexes of existing cards, or at()
// throws. The direction is fixed, so to turn an arrow round, swap from and to.
Value sample_freeform_link(const std::vector<std::string>& card_ids, std::size_t from, std::size_t to,
                           std::optional<std::string_view> label) {
    Value link = Value::object({
        {"direction", "forward"},
        {"from", card_ids.at(from)},
        {"id", new_uuid_v4()},
        {"to", card_ids.at(to)},
    });
    if (label) link["label"] = Value(*label);
    return link;
}

// Two separate orders are stored: board_order is the place within the column, timeline_order the
// place in the whole story. The column id is copied without a check that such a column exists, so
// the caller must take it from a column that also goes into the manifest. The views are copied
// into strings and need only last for the call.
records::BeatCard sample_beat_card(std::string_view title, std::string_view summary, std::string_view column_id,
                                   std::int32_t board_order, std::int32_t timeline_order,
                                   std::vector<std::string> tags, std::string_view created_at) {
    records::BeatCard beat;
    beat.schema_version = 1;
    beat.id = new_uuid_v4();
    beat.title = std::string(title);
    beat.summary = std::string(summary);
    beat.tags = std::move(tags);
    beat.column_id = std::string(column_id);
    beat.board_order = board_order;
    beat.timeline_order = timeline_order;
    beat.created_at = std::string(created_at);
    // A new beat counts as last changed when it was made.
    beat.updated_at = std::string(created_at);
    return beat;
}

namespace {

// The tutorial book's files, written into `book` (reached by the command
// bodies as `folder_name`), the manifest last.
void write_tutorial(const fs::path& book, const std::string& folder_name) {
    // Taken once, so that the scenes, lore, beats and manifest all carry the same time even if
    // writing them takes a while.
    const std::string now = now_rfc3339();
    const std::string chapter_one_id = new_uuid_v4();
    const std::string chapter_two_id = new_uuid_v4();
    // Both chapters are in the vector before the loops below take pointers to them; adding one
    // later could move the elements and leave those pointers dangling.
    std::vector<records::ChapterNode> structure = {
        {chapter_one_id, "Chapter 1: The Long Road", {}},
        {chapter_two_id, "Chapter 2: Old Debts", {}},
    };
    // The first pass adds one node with a new id for each scene. The pairs hold pointers, so the
    // push_back changes structure itself and not a copy.
    for (const auto& [chapter, scenes] : {std::pair{&structure[0], &chapter_one()}, {&structure[1], &chapter_two()}}) {
        for (const SampleScene& scene : *scenes) chapter->scenes.push_back({new_uuid_v4(), std::string(scene.title)});
    }
    // The second pass writes the files and depends on the first: scene i of the list must match
    // node i of the chapter. For chapter two, i = 1 is "Departure", and its file takes the id
    // already stored in that node, which is how the manifest finds it.
    for (const auto& [chapter, scenes] : {std::pair{&structure[0], &chapter_one()}, {&structure[1], &chapter_two()}}) {
        for (std::size_t i = 0; i < scenes->size(); ++i) {
            const SampleScene& scene = (*scenes)[i];
            storage::write_scene(folder_name, records::SceneFile{
                                                  .schema_version = 1,
                                                  .id = chapter->scenes[i].id,
                                                  .word_count = count_words(scene.paragraphs),
                                                  .updated_at = now,
                                                  .doc = sample_scene_doc(scene.paragraphs),
                                              });
        }
    }

    // The id is needed first because the portrait's file name is built from it. The picture is
    // then written before the record that names it.
    records::CharacterFile character;
    character.schema_version = 1;
    character.id = new_uuid_v4();
    character.name = "Mira Voss";
    // Relative to the book folder. The same string is joined to the book's path for writing and
    // stored in the record, so the two can't drift apart.
    const std::string portrait = "characters/" + character.id + "-portrait.jpg";
    paths::create_folder_with_parents((book / portrait).parent_path());
    write_file_atomic(book / portrait, tutorial_portrait_jpeg());
    character.portrait_path = portrait;
    character.fields = {
        {"role", "Role", "Protagonist", std::nullopt},
        {"age", "Age", "24", std::nullopt},
        {"description", "Appearance", "Sharp grey eyes, dark hair and a long red travel cloak.", std::nullopt},
    };
    content::write_character(folder_name, std::move(character));

    content::write_lore_entry(
        folder_name,
        lore_entry("world", "The Kingdom of Aldenmoor",
                   "Aldenmoor is a little border kingdom of old debts and even older grudges. Its capital city, also "
                   "called Aldenmoor, lies right at the start of the long road south that Mira and Tomas walk "
                   "together.",
                   now));
    // Not const, unlike a plain entry, because the dated fields are added after the common ones.
    records::LoreEntry history =
        lore_entry("history", "The Fall of the Old Kingdom",
                   "The kingdom that stood before Aldenmoor fell under the weight of its own debts some three "
                   "generations ago, the very same kind of debt that the Baron now calls in from Mira.",
                   now);
    history.display_date = "120 years ago";
    // Says as a signed number what display_date says in words; change the two together.
    history.sort_key = "-120";
    history.track = "Kingdom History";
    history.claimed_account = "Officially, a hard winter and then a failed harvest ruined it.";
    history.actual_account = "In truth, the treasury had stood empty for a decade; the harvest was the excuse.";
    content::write_lore_entry(folder_name, std::move(history));

    // Built once and used twice: the beats below take their column ids from here, and the manifest
    // gets these same columns. Building them again for the manifest would give new ids that no
    // beat refers to.
    const std::vector<records::BoardColumn> columns = {board_column("Setup"), board_column("Rising Tension"),
                                                       board_column("Resolution")};
    const std::string& setup = columns[0].id;
    const std::string& rising = columns[1].id;
    const std::string& resolution = columns[2].id;
    // The board order starts again at 0 in each column while the timeline order runs on from 0 to
    // 3: "The Baron's Ultimatum" is 1 within the rising column but 2 in the story.
    const std::vector<records::BeatCard> beats = {
        sample_beat_card("Arrival at Aldenmoor", "Mira returns to a town she left long ago.", setup, 0, 0,
                         {"Mira's Arc"}, now),
        sample_beat_card("Tomas's Warning", "An old friend returns with unwelcome news.", rising, 0, 1,
                         {"Tomas's Arc"}, now),
        sample_beat_card("The Baron's Ultimatum", "Old debts come due.", rising, 1, 2, {"Political"}, now),
        sample_beat_card("Leaving Aldenmoor", "Mira and Tomas set out together.", resolution, 0, 3,
                         {"Mira's Arc", "Tomas's Arc"}, now),
    };
    for (const records::BeatCard& beat : beats) content::write_beat(folder_name, beat);

    // The structure is moved away here, so this has to follow the loops that read scene ids from
    // it.
    records::BookManifest manifest = sample_manifest(
        "The Long Road",
        "This short sample manuscript comes with Morvane so the tutorial has something real to walk through.",
        "fiction", now, std::move(structure));
    // Set by hand to agree with the two lore entries written above.
    manifest.lore.has_content = true;
    manifest.board_columns = columns;
    const std::string manifest_text = rec::to_pretty(manifest);

    write_file_atomic(book / "freeform.json", freeform_board());
    // Everything the manifest names by id is on disk by now. If an earlier step throws, this line
    // is not reached.
    write_file_atomic(book / "manifest.json", manifest_text);
}

}  // namespace

// Gives back the folder's name whether or not anything was built. When folder_to_build returns no
// path, nothing is written.
std::string ensure_sample_project() {
    const std::string sample_name(kTutorialFolder);
    const std::optional<fs::path> sample = folder_to_build(sample_name);
    if (!sample) return sample_name;
    // The callback writes into the folder it is handed and doesn't capture the path above, so
    // build_sample decides where the files go.
    build_sample(*sample, {"scenes", "characters"}, {"scenes", "characters", "lore", "beats"},
                 [](const fs::path& book, const std::string& folder_name) { write_tutorial(book, folder_name); });
    return sample_name;
}

}  // namespace orvik::samples
