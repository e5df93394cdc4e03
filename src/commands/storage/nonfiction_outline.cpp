/*
 * Builds the default outline as a JSON tree, from the leaves upward. Small helpers each return one
 * finished node: text nodes go into paragraphs and headings, paragraphs go into list items, and
 * the items go into bullet lists. build_nonfiction_outline then lines these blocks up in reading
 * order under a single root. The helpers keep no state, so two calls give equal but separate
 * trees.
 */
#include "commands/storage/nonfiction_outline.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvik::storage {

namespace {

using json::Value;

// The leaf of the tree: the helpers for headings, paragraphs and list items put their words in
// through this function or its bold twin. Text sits under "text", while the nodes above hold their
// children under "content".
Value text_node(std::string_view text) { return Value::object({{"type", "text"}, {"text", text}}); }

// Differs from text_node only by the "marks" array. Bold is a mark on the run of text, not a node
// of its own, so a bold run and a plain run can stand side by side in one paragraph.
Value bold_text_node(std::string_view text) {
    return Value::object(
        {{"type", "text"}, {"marks", Value::array({Value::object({{"type", "bold"}})})}, {"text", text}});
}

// Sections are not nested: a heading is a sibling of the blocks that follow it, and a section
// lasts until the next heading. The level is fixed at 1, so the smaller titles inside a section
// are made with bold_paragraph_node instead.
Value heading_node(std::string_view text) {
    return Value::object({{"type", "heading"},
                          {"attrs", Value::object({{"level", 1}})},
                          {"content", Value::array({text_node(text)})}});
}

Value paragraph_node(std::string_view text) {
    return Value::object({{"type", "paragraph"}, {"content", Value::array({text_node(text)})}});
}

// Serves as the title line above a bullet list. A heading here would split the section in two.
Value bold_paragraph_node(std::string_view text) {
    return Value::object({{"type", "paragraph"}, {"content", Value::array({bold_text_node(text)})}});
}

// The label in bold carries the colon and the blank after it.
Value labelled_paragraph_node(std::string_view label, std::string_view value) {
    // Two runs in one paragraph: "Size" with its value becomes a bold "Size: " followed by the
    // plain placeholder. The label is copied into a std::string first because a string_view can't
    // be joined with + to a literal. Callers pass the label without a colon, or it would show
    // twice.
    return Value::object(
        {{"type", "paragraph"},
         {"content", Value::array({bold_text_node(std::string(label) + ": "), text_node(value)})}});
}

// Makes one "listItem" per string, in the order given. Equal strings are not folded together:
// "Reader question." passed three times gives three items to fill in.
json::Array list_item_nodes(std::initializer_list<std::string_view> items) {
    json::Array nodes;
    nodes.reserve(items.size());
    for (const std::string_view item : items) {
        // The item holds a paragraph, which in turn holds the text; the text is not put straight
        // into the item. That makes three levels from "listItem" down to the words.
        nodes.push_back(
            Value::object({{"type", "listItem"}, {"content", Value::array({paragraph_node(item)})}}));
    }
    return nodes;
}

// The array from list_item_nodes becomes the list's "content" as it is. An empty list of strings
// would give a "bulletList" with an empty "content"; the calls below pass at least two.
Value bullet_list_node(std::initializer_list<std::string_view> items) {
    return Value::object({{"type", "bulletList"}, {"content", Value(list_item_nodes(items))}});
}

}  // namespace

Value build_nonfiction_outline() {
    // The order here is the order on the page, and a bold title belongs to the list right after
    // it, so the two must be moved together. The 31 blocks are 7 headings, 10 labelled paragraphs,
    // 5 bold titles, 8 bullet lists and 1 plain paragraph. Adding or removing one also changes the
    // count given in the header.
    json::Array content{
        heading_node("Book Explanation"),
        labelled_paragraph_node(
            "What This Book Does",
            "Describe the book's primary function, framework, method, or reader journey."),
        bold_paragraph_node("What Makes This Book Different"),
        bullet_list_node({"Differentiator / unique selling point 1.",
                          "Differentiator / unique selling point 2.",
                          "Differentiator / unique selling point 3."}),
        bold_paragraph_node("Who This Book Is For"),
        bullet_list_node({"Primary audience 1.", "Primary audience 2.", "Primary audience 3."}),
        heading_node("Book Background"),
        labelled_paragraph_node("Subtitle", "[SUBTITLE]"),
        labelled_paragraph_node("Niches / Category / Topic", "[NICHE 1; NICHE 2; ETC.]"),
        labelled_paragraph_node("Size", "[NUMBER OF CHAPTERS / APPROXIMATE WORD COUNT]"),
        bold_paragraph_node("Objectives of the Manuscript"),
        bullet_list_node(
            {"Objective 1: state the manuscript objective and the specific outcome it should achieve.",
             "Objective 2: state the manuscript objective and the specific outcome it should achieve.",
             "Objective 3: state the manuscript objective and the specific outcome it should achieve."}),
        labelled_paragraph_node(
            "What Is the Manuscript About",
            "Concise description of the manuscript's subject, approach, and central promise."),
        bold_paragraph_node("Key Reader Takeaways"),
        bullet_list_node({"Key reader takeaway.", "Key reader takeaway.", "Key reader takeaway."}),
        bold_paragraph_node("Reader Questions This Manuscript Should Answer"),
        bullet_list_node({"Reader question.", "Reader question.", "Reader question."}),
        heading_node("Target Audience"),
        bullet_list_node({"Audience 1: describe this audience, what they need, and what they value.",
                          "Audience 2: describe this audience, what they need, and what they value."}),
        labelled_paragraph_node("Why the Audience Will Read the Book",
                                "Explain the problem, desire, promise, or value proposition that will "
                                "motivate the target audience to read."),
        labelled_paragraph_node("Style / Tone",
                                "Describe the desired voice, tone, level of formality, accessibility, "
                                "and overall reading experience."),
        heading_node("Competition Analysis"),
        labelled_paragraph_node("Unique Selling Points of Successful Competing Books",
                                "Identify relevant strengths of competing books."),
        labelled_paragraph_node("Genre Readership Demographics",
                                "Describe the typical readership and relevant characteristics."),
        labelled_paragraph_node("Your Differentiation",
                                "State the manuscript's differentiation and competitive advantage."),
        heading_node("Introduction"),
        bullet_list_node({"Hook readers with the central promise.",
                          "Clearly define the book's purpose and tangible benefits.",
                          "Acknowledge readers' common challenges and establish empathy.",
                          "Establish your credibility with strategic authority.",
                          "Provide a simple, logical overview of the book's structure.",
                          "Frame each chapter as a crucial milestone toward the ultimate goal.",
                          "Invite readers to engage with a clear call to action."}),
        heading_node("Chapters"),
        paragraph_node("Click \"Insert Chapter\" above to add your first chapter here."),
        heading_node("Conclusion"),
        bullet_list_node({"Reaffirm the mission.", "Synthesize core concepts into an integrated approach.",
                          "Highlight breakthrough insights.", "Celebrate readers and their progress.",
                          "Encourage ongoing practice and exploration.",
                          "Offer a forward-looking challenge."}),
    };
    // The block array is moved into the root, as it is not needed again.
    return Value::object({{"type", "doc"}, {"content", Value(std::move(content))}});
}

}  // namespace orvik::storage
