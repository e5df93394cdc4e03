// The picture-book sample: "Wemi and the Bugs", four square pages (three
// with pictures), one empty scene behind them, and its picture-book
// document written byte for byte.
#include <array>

#include "base/atomic_file.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "commands/paths/book_paths.h"
#include "commands/samples/sample_books.h"
#include "commands/samples/sample_build.h"
#include "commands/samples/sample_pictures.h"
#include "commands/storage/scenes.h"
#include "json/writer.h"
#include "records/book_manifest.h"

namespace orvik::samples {

using json::Value;

namespace {

// The ids inside the document are its own, the same in every copy; the
// manifest's chapter and scene are new at each build.
constexpr std::string_view kSectionId = "5b0f6d2e-8c41-4a7e-9d3b-2f1e6a9c4b70";
// Stands in two places of the document, as the scene of the one section and as the sceneId of
// every page, and both must stay equal for the pages to belong to that scene.
constexpr std::string_view kSectionSceneId = "c3a9e1f4-7b2d-4e86-a5c0-91d8f3b6e2a4";
// Indexed by the page's position from 0, so the order here is the order of the pages.
constexpr std::array<std::string_view, 4> kPageIds = {
    "0d6e4b1a-3f92-4c7d-8e5b-a1c2d3e4f501", "1e7f5c2b-4a03-4d8e-9f6c-b2d3e4f5a602",
    "2f806d3c-5b14-4e9f-a07d-c3e4f5a6b703", "3a917e4d-6c25-4fa0-b18e-d4f5a6b7c804"};
// Handed out in page order: one each to the first two pages, then two each to the last two. An id
// used twice would make two boxes indistinguishable by id.
constexpr std::array<std::string_view, 6> kTextBoxIds = {
    "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c51", "9b2c3d4e-5f6a-4b7c-9d8e-1f2a3b4c5d62",
    "9c3d4e5f-6a7b-4c8d-ae9f-2a3b4c5d6e73", "9d4e5f6a-7b8c-4d9e-bfa0-3b4c5d6e7f84",
    "9e5f6a7b-8c9d-4eaf-80b1-4c5d6e7f8a95", "9f6a7b8c-9dae-4fb0-91c2-5d6e7f8a9ba6"};

struct Frame {
    double x, y, w, h;
};

// Whole numbers are written as JSON integers, the rest as decimals.
Value number(double value) {
    // The cast cuts off the fraction, and the comparison shows whether anything was lost: 84.0
    // gives 84 and is written as an integer, while 7.87 gives 7 and stays a decimal. The value
    // must fit in long long, since the cast is undefined beyond it.
    const auto whole = static_cast<long long>(value);
    if (static_cast<double>(whole) == value) return Value(whole);
    return Value(value);
}

// The braces of a Frame go x, y, w, h, but the keys are listed here as h, w, x, y. {8, 68, 84, 24}
// becomes h 24, w 84, x 8, y 68.
Value frame_value(Frame frame) {
    return Value::object({{"h", number(frame.h)}, {"w", number(frame.w)}, {"x", number(frame.x)}, {"y", number(frame.y)}});
}

// Filled by position throughout, backing before color; both are views of the same type, so swapped
// arguments would compile. The views must outlive the call that uses them, which the string
// literals below do.
struct BoxLook {
    std::string_view backing;
    std::string_view color;
    double font_size;
    Frame frame;
};

// The settings of a text box without its id and text.
Value box_look(const BoxLook& look) {
    return Value::object({
        {"align", "center"},
        {"backing", look.backing},
        {"bold", false},
        {"color", look.color},
        {"fontFamily", "Lora"},
        {"fontSize", number(look.font_size)},
        {"frame", frame_value(look.frame)},
        {"italic", false},
        {"valign", "middle"},
    });
}

// Adds the id and text to the shared settings. remembered_layout calls box_look directly, so a
// remembered layout holds a box's look but never its words.
Value text_box(std::string_view id, std::string_view text, const BoxLook& look) {
    Value box = box_look(look);
    box["id"] = Value(id);
    box["text"] = Value(text);
    return box;
}

Value remembered_layout(std::string_view background, Frame image, const BoxLook& text) {
    return Value::object({
        {"bgColor", background},
        {"imageFit", "fill"},
        {"imageFrame", frame_value(image)},
        {"text", box_look(text)},
    });
}

// What a page keeps of each layout it has been shown in.
Value layout_memory(std::initializer_list<std::string_view> layouts, double font_size, Frame first_box) {
    // Only "full" uses first_box; the other layouts have fixed text frames. The font size goes
    // into every entry.
    json::Object memory;
    for (const std::string_view layout : layouts) {
        Value entry;
        if (layout == "full") {
            entry = remembered_layout("#ffffff", {0, 0, 100, 100}, {"outline", "#ffffff", font_size, first_box});
        } else if (layout == "left") {
            // The text starts at 59, clear of the image that ends at 55, and ends at 59 + 36 = 95.
            // The "right" entry mirrors this: text from 5 to 41, image from 45 to 100.
            entry = remembered_layout("#ffffff", {0, 0, 55, 100}, {"none", "#1f1f1f", font_size, {59, 12, 36, 76}});
        } else if (layout == "right") {
            entry = remembered_layout("#ffffff", {45, 0, 55, 100}, {"none", "#1f1f1f", font_size, {5, 12, 36, 76}});
        } else if (layout == "text") {
            // The image frame has no size, as this layout shows text alone.
            entry = remembered_layout("#fffaf0", {0, 0, 0, 0}, {"none", "#1f1f1f", font_size, {12, 22, 76, 56}});
        } else {
            // Takes every name not matched above, which in this document is "top"; a misspelled
            // layout name would land here too and be stored under its own spelling. The image ends
            // at 68 and the text runs from 72 to 94.
            entry = remembered_layout("#ffffff", {0, 0, 100, 68}, {"none", "#1f1f1f", font_size, {8, 72, 84, 22}});
        }
        memory.emplace(std::string(layout), std::move(entry));
    }
    return Value(std::move(memory));
}

// Counts from 1, unlike the page index. The path is relative to the book folder and must match the
// file names that write_picture_book writes.
Value page_image(int number) {
    return Value::object({
        {"fit", "fill"},
        {"frame", frame_value({0, 0, 100, 100})},
        {"naturalH", 1024},
        {"naturalW", 1024},
        {"path", "manuscript/wemi-" + std::to_string(number) + ".jpg"},
    });
}

// The index must be below 4, since the id array is read without a bounds check. Every page is
// built in the "full" layout, whatever other layouts its memory lists.
Value page(std::size_t index, std::string_view beat, std::string_view brief, Value image, Value boxes,
           std::optional<Value> memory) {
    Value result = Value::object({
        {"beat", beat},
        {"bgColor", "#ffffff"},
        {"brief", brief},
        {"id", kPageIds[index]},
        {"image", std::move(image)},
        {"layout", "full"},
        {"sceneId", kSectionSceneId},
        {"textBoxes", std::move(boxes)},
    });
    // Without a memory the key is left out altogether, not written with an empty value; the last
    // page is built this way.
    if (memory) result["layoutMemory"] = std::move(*memory);
    return result;
}

Value document_value() {
    constexpr Frame kFirstBox{8, 68, 84, 24};
    // Each of these frames goes both into the page's text box and into its remembered "full"
    // layout. Change them in one place, or the page and its memory would disagree about where the
    // box stands.
    const Frame page_one_box{7.87, 68, 84, 24};
    const Frame page_two_box{8, 68, 85.6, 26.94};
    const Value pages = Value::array({
        page(0, "Wemi searches the sunny forest for bugs.",
             "Wemi, a small girl in a yellow dress, kneels in a sunny forest with a magnifying glass, peering at two "
             "ladybirds in the grass.",
             page_image(1),
             Value::array({text_box(kTextBoxIds[0], "Wemi loved looking for bugs more than anything else.",
                                    {"outline", "#ffffff", 35, page_one_box})}),
             layout_memory({"full", "left", "right"}, 35, page_one_box)),
        page(1, "Wemi also likes to climb trees.", "", page_image(2),
             Value::array({text_box(kTextBoxIds[1], "She liked climbing trees too, right up to the highest branch.",
                                    {"outline", "#ffffff", 35, page_two_box})}),
             layout_memory({"full", "left"}, 35, page_two_box)),
        page(2, "A friend wonders what Wemi is doing.", "", page_image(3),
             Value::array({
                 text_box(kTextBoxIds[2], "", {"outline", "#ffffff", 20, kFirstBox}),
                 text_box(kTextBoxIds[3], "\"What are you looking for, Wemi?\" asked her friend Tiko.",
                          {"outline", "#ffffff", 20, {6.05, 18.2, 70, 20}}),
             }),
             layout_memory({"full", "left", "right", "text", "top"}, 20, kFirstBox)),
        page(3, "The story ends.", "", Value(),
             Value::array({
                 text_box(kTextBoxIds[4], "", {"outline", "#ffffff", 20, kFirstBox}),
                 text_box(kTextBoxIds[5], "The End", {"outline", "#000000", 20, {14.73, 37.56, 70, 20}}),
             }),
             std::nullopt),
    });
    return Value::object({
        {"format", Value::object({{"heightIn", 8.5}, {"presetId", "8.5x8.5"}, {"widthIn", 8.5}})},
        {"pages", pages},
        {"schemaVersion", 1},
        {"sections", Value::array({Value::object({
                         {"id", kSectionId},
                         {"scenes", Value::array({Value::object({{"id", kSectionSceneId}, {"title", "Scene 1"}})})},
                         {"title", "Section 1"},
                     })})},
    });
}

}  // namespace

std::string picture_book_document() {
    // The pretty writer's layout with each indentation halved and Windows
    // line ends: the document as the picture-book editor first saved it.
    const std::string pretty = json::to_pretty(document_value());
    std::string out;
    out.reserve(pretty.size() + pretty.size() / 16);
    std::size_t start = 0;
    // The bound includes the size itself so that a text ending in a line feed gets one last pass
    // with an empty line and keeps its final line end. JSON escapes line feeds within strings, so
    // each one found here separates lines of the layout.
    while (start <= pretty.size()) {
        const std::size_t end = pretty.find('\n', start);
        const std::string_view line =
            std::string_view(pretty).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only leading spaces are halved; spaces within a line stay. A line indented by 4 comes
        // out with 2, and an empty line, where nothing is found, counts as 0.
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t spaces = indent == std::string_view::npos ? 0 : indent;
        out.append(spaces / 2, ' ');
        out += line.substr(spaces);
        if (end == std::string::npos) break;
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

namespace {

// The picture-book sample's files, written into `book` (reached by the
// command bodies as `folder_name`), the manifest last.
void write_picture_book(const std::filesystem::path& book, const std::string& folder_name) {
    // The numbers 1 to 3 match the page_image calls in document_value; the fourth page has no
    // picture.
    for (int number = 1; number <= 3; ++number) {
        write_file_atomic(book / "manuscript" / ("wemi-" + std::to_string(number) + ".jpg"),
                          picture_book_page_jpeg(number));
    }
    write_file_atomic(book / "picturebook.json", picture_book_document());

    const std::string now = now_rfc3339();
    const std::string chapter_id = new_uuid_v4();
    // The same id goes into the scene file and into the manifest's structure, which is how the
    // manifest's chapter finds its scene. It is unrelated to kSectionSceneId inside the
    // picture-book document.
    const std::string scene_id = new_uuid_v4();
    storage::write_scene(folder_name, empty_sample_scene(scene_id, now));

    const records::BookManifest manifest = sample_manifest(
        "Wemi and the Bugs", "This short picture book comes with Morvane so the tutorial has a real sample to walk through.",
        "children", now, one_chapter_structure(chapter_id, scene_id));
    write_file_atomic(book / "manifest.json", rec::to_pretty(manifest));
}

}  // namespace

std::string ensure_children_sample_project() {
    const std::string folder_name(kPictureBookFolder);
    const std::optional<std::filesystem::path> book = folder_to_build(folder_name, {"manifest.json", "picturebook.json"});
    // No folder to build means there is nothing to write; the caller gets the same name as after a
    // build.
    if (!book) return folder_name;
    // The "manuscript" folder is where write_picture_book puts the page pictures, so it must stay
    // in step with the paths there and in page_image.
    build_sample(*book, {"scenes", "characters", "manuscript"}, {"scenes", "characters", "manuscript"},
                 write_picture_book);
    return folder_name;
}

}  // namespace orvik::samples
