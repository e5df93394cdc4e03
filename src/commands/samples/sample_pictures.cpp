/*
 * Draws the sample pictures in memory and returns them as JPEG bytes. Canvas holds float pixels
 * and the primitives, Random supplies the unsteadiness, and the draw functions combine the two
 * into a portrait or a page. Shapes are painted back to front, since each one blends over what is
 * already there; grain comes last, and jpeg() then turns the floats into bytes. One Random is
 * passed through a whole picture, so adding, removing or reordering a random draw changes what is
 * drawn after it.
 */
#include "commands/samples/sample_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/error.h"
#include "commands/images/picture_codec.h"

namespace orvik::samples {

namespace {

// Channels are on the 0 to 255 scale but kept as floats: blending loses no fractions, and grain
// may push a value out of range until jpeg() clamps it.
struct Rgb {
    float r, g, b;
};

// Pixel coordinates with y growing downwards; the middle of pixel (0, 0) is at {0.5, 0.5}.
struct Point {
    float x, y;
};

// A fixed-seed random source (splitmix64), so that a picture is the same on
// every run.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state moves on by a fixed step and wraps as unsigned arithmetic does; the lines
        // below scramble a copy, so the state itself stays a plain counter.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high).
    float between(float low, float high) {
        // The shift leaves 24 bits, 0 to 16777215, which a float holds exactly; divided by 2^24
        // the fraction stays below 1.
        return low + (high - low) * static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24);
    }

private:
    std::uint64_t state_;
};

// An RGB drawing surface with anti-aliased round strokes and filled ellipses.
class Canvas {
public:
    Canvas(int width, int height, Rgb fill)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

    // Moves each channel towards `colour` by the share `alpha`: 100 towards 200 at 0.25 gives 125.
    // Pixels off the canvas are skipped, so shapes may run over the edge.
    void blend(int x, int y, Rgb colour, float alpha) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0) return;
        Rgb& p = pixels_[static_cast<std::size_t>(y) * width_ + x];
        alpha = std::min(alpha, 1.0f);
        p.r += (colour.r - p.r) * alpha;
        p.g += (colour.g - p.g) * alpha;
        p.b += (colour.b - p.b) * alpha;
    }

    // A straight stroke with round ends.
    void stroke(Point a, Point b, float radius, Rgb colour, float alpha) {
        // The box reaches one pixel past the radius to take in the soft edge; the loops then cut
        // it to the canvas.
        const int x0 = static_cast<int>(std::floor(std::min(a.x, b.x) - radius - 1));
        const int x1 = static_cast<int>(std::ceil(std::max(a.x, b.x) + radius + 1));
        const int y0 = static_cast<int>(std::floor(std::min(a.y, b.y) - radius - 1));
        const int y1 = static_cast<int>(std::ceil(std::max(a.y, b.y) + radius + 1));
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float length2 = dx * dx + dy * dy;
        for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y) {
            for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) {
                const float px = x + 0.5f - a.x, py = y + 0.5f - a.y;
                // t is the place on the segment nearest to the pixel's middle. Clamping it to the
                // ends is what rounds them, and a segment of no length takes t = 0 and becomes a
                // dot instead of dividing by zero.
                const float t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0f, 1.0f) : 0.0f;
                const float ex = px - t * dx, ey = py - t * dy;
                // Full cover up to half a pixel inside the radius, fading to none half a pixel
                // outside: for radius 7, distance 6.5 gives 1, 7 gives 0.5 and 7.5 gives 0.
                const float coverage = std::clamp(radius + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
                blend(x, y, colour, coverage * alpha);
            }
        }
    }

    void polyline(const std::vector<Point>& points, float radius, Rgb colour, float alpha) {
        // Fewer than two points draw nothing. Each piece blends on its own, so at an alpha below 1
        // the joints, covered by two round ends, come out denser.
        for (std::size_t i = 1; i < points.size(); ++i) stroke(points[i - 1], points[i], radius, colour, alpha);
    }

    // A quadratic curve from a to b pulled towards c.
    void curve(Point a, Point c, Point b, float radius, Rgb colour, float alpha) {
        std::vector<Point> points;
        constexpr int kSteps = 16;
        // 17 points make 16 straight pieces. The curve doesn't reach c: halfway the weights are
        // 1/4, 1/2 and 1/4, so heights 366, 380, 366 give 373.
        for (int i = 0; i <= kSteps; ++i) {
            const float t = static_cast<float>(i) / kSteps, u = 1 - t;
            points.push_back({u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y});
        }
        polyline(points, radius, colour, alpha);
    }

    void ellipse(Point centre, float rx, float ry, Rgb colour, float alpha) {
        const float smaller = std::min(rx, ry);
        for (int y = std::max(0, static_cast<int>(centre.y - ry - 1)); y <= std::min(height_ - 1, static_cast<int>(centre.y + ry + 1)); ++y) {
            for (int x = std::max(0, static_cast<int>(centre.x - rx - 1)); x <= std::min(width_ - 1, static_cast<int>(centre.x + rx + 1)); ++x) {
                // Dividing by the radii turns the ellipse into a unit circle, so both have to be
                // above zero.
                const float nx = (x + 0.5f - centre.x) / rx, ny = (y + 0.5f - centre.y) / ry;
                // Turns the unit-circle distance back into pixels by the smaller radius. That is
                // exact for a circle; on a long ellipse the far ends get a softer edge: with radii
                // 60 and 24, one pixel past the long end counts as 0.4.
                const float distance = (std::sqrt(nx * nx + ny * ny) - 1) * smaller;
                blend(x, y, colour, std::clamp(0.5f - distance, 0.0f, 1.0f) * alpha);
            }
        }
    }

    // The outline of an ellipse, from angle `from` to `to` (radians).
    void arc(Point centre, float rx, float ry, float from, float to, float radius, Rgb colour, float alpha,
             Random* jitter = nullptr, float amount = 0) {
        // As y grows downwards, 0 to kPi is the lower half and kPi to 2 * kPi the upper one.
        std::vector<Point> points;
        // Pieces of about 6 pixels, measured on the larger radius, and at least 8 of them: the
        // full head outline with radius 134 gets 140.
        const int steps = std::max(8, static_cast<int>(std::abs(to - from) * std::max(rx, ry) / 6));
        for (int i = 0; i <= steps; ++i) {
            const float angle = from + (to - from) * static_cast<float>(i) / steps;
            // The same offset goes on both radii, so a point moves in or out. Without `jitter` no
            // random number is used up.
            const float wobble = jitter ? jitter->between(-amount, amount) : 0.0f;
            points.push_back({centre.x + (rx + wobble) * std::cos(angle), centre.y + (ry + wobble) * std::sin(angle)});
        }
        polyline(points, radius, colour, alpha);
    }

    void vertical_gradient(int top, int bottom, Rgb from, Rgb to) {
        // Row `bottom` is left out, so two gradients can meet at one row. The rows are
        // overwritten, not blended, so a gradient has to come before the shapes on it.
        for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y) {
            const float t = static_cast<float>(y - top) / std::max(1, bottom - top);
            const Rgb colour{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
            for (int x = 0; x < width_; ++x) pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
        }
    }

    // Fine grain over the whole picture, as paper or paint has.
    void grain(Random& random, float amount) {
        for (Rgb& p : pixels_) {
            // One value for all three channels changes the brightness far more than the hue.
            // Nothing is clamped here.
            const float n = random.between(-amount, amount);
            p.r += n;
            p.g += n;
            p.b += n * 0.9f;
        }
    }

    std::string jpeg(int quality, std::uint16_t dots_per_inch) const {
        images::Picture picture;
        picture.width = static_cast<std::uint32_t>(width_);
        picture.height = static_cast<std::uint32_t>(height_);
        picture.format = images::PixelFormat::Rgb;
        picture.dots_per_inch = dots_per_inch;
        picture.pixels.reserve(pixels_.size() * 3);
        for (const Rgb& p : pixels_) {
            // Writes red, green, blue in the order PixelFormat::Rgb names, rounded and held to a
            // byte: 257.6 becomes 255 and -3.2 becomes 0.
            for (const float v : {p.r, p.g, p.b}) {
                picture.pixels.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
            }
        }
        std::optional<std::string> bytes = images::encode_jpeg(picture, quality);
        if (!bytes) throw Error("The sample picture couldn't be encoded.");
        return std::move(*bytes);
    }

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

constexpr float kPi = std::numbers::pi_v<float>;

// ---- the portrait -------------------------------------------------------------

constexpr Rgb kPaper{246, 242, 232};
constexpr Rgb kGraphite{58, 58, 64};

// A line drawn two or three times by a slightly unsteady hand.
void sketch(Canvas& canvas, Random& random, Point a, Point c, Point b, float alpha) {
    // The lowest bit of the random number picks 2 or 3 passes.
    const int passes = 2 + static_cast<int>(random.next() % 2);
    for (int i = 0; i < passes; ++i) {
        // Each pass shifts the two ends and the pull point separately by up to 2 pixels each way,
        // so the passes part slightly and darken where they cross.
        auto shift = [&](Point p) { return Point{p.x + random.between(-2, 2), p.y + random.between(-2, 2)}; };
        canvas.curve(shift(a), shift(c), shift(b), random.between(0.6f, 1.2f), kGraphite, alpha);
    }
}

// Parallel strokes at 45 degrees over a band, each kept inside `inside`.
template <class Inside>
void hatch(Canvas& canvas, Random& random, int x0, int x1, int y0, int y1, float spacing, float alpha, Inside inside) {
    // A line moves one pixel right for each row down, so the first one starts a full band height
    // left of x0 and reaches x0 only at the bottom row. For x0 = 70 and rows 450 to 709 that start
    // is -189.
    for (float offset = static_cast<float>(x0 - (y1 - y0)); offset < x1; offset += spacing) {
        std::vector<Point> run;
        for (int y = y0; y <= y1; y += 2) {
            // The jitter is drawn before the test, for points outside too, so changing `inside`
            // doesn't shift the random numbers that follow.
            const Point p{offset + (y - y0) + random.between(-0.6f, 0.6f), static_cast<float>(y)};
            if (p.x >= x0 && p.x <= x1 && inside(p)) {
                run.push_back(p);
            } else if (run.size() > 1) {
                // Leaving the region ends the stroke, so a line can be drawn in several parts; a
                // single point is dropped, as it makes no stroke.
                canvas.polyline(run, 0.7f, kGraphite, alpha);
                run.clear();
            } else {
                run.clear();
            }
        }
        // Draws the part still open when the line reaches the last row.
        if (run.size() > 1) canvas.polyline(run, 0.7f, kGraphite, alpha);
    }
}

std::string draw_portrait() {
    // At the 300 dots per inch given below, 709 pixels print about 60 mm wide.
    constexpr int kSize = 709;
    Canvas canvas(kSize, kSize, kPaper);
    Random random(0x4D697261u);  // "Mira"

    const Point head{354, 282};
    constexpr float kHeadX = 104, kHeadY = 134;
    auto in_head = [&](Point p) {
        const float nx = (p.x - head.x) / kHeadX, ny = (p.y - head.y) / kHeadY;
        // A limit under 1 ends the shading about 4 percent inside the outline, so hatching doesn't
        // cross the jittered line.
        return nx * nx + ny * ny < 0.92f;
    };

    // Shoulders and the travel cloak first, so the face lies over them.
    sketch(canvas, random, {318, 448}, {230, 470}, {96, 640}, 0.5f);
    sketch(canvas, random, {390, 448}, {478, 470}, {612, 640}, 0.5f);
    sketch(canvas, random, {96, 640}, {80, 690}, {70, 709}, 0.45f);
    sketch(canvas, random, {612, 640}, {630, 690}, {640, 709}, 0.45f);
    sketch(canvas, random, {300, 470}, {354, 540}, {408, 470}, 0.5f);  // the cloak's collar
    sketch(canvas, random, {354, 540}, {350, 620}, {345, 709}, 0.35f);
    hatch(canvas, random, 70, 640, 450, 709, 7.0f, 0.18f, [](Point p) {
        const float away = std::abs(p.x - 354);
        // The shoulder line falls from 452 at 36 pixels off the middle to 642 at 294, gently at
        // first: halfway, at 165, it is at about 515.
        const float shoulder = 452 + 190 * std::pow(std::clamp((away - 36) / 258, 0.0f, 1.0f), 1.6f);
        // The wedge left bare for the collar has its lower edge at 540 in the middle and rises to
        // about 488 at 58 pixels out.
        const bool collar = away < 58 && p.y < 540 - away * 0.9f;
        return away > 36 && p.y > shoulder + 6 && !collar;
    });

    // The neck.
    sketch(canvas, random, {322, 398}, {318, 430}, {316, 470}, 0.6f);
    sketch(canvas, random, {386, 398}, {390, 430}, {392, 470}, 0.6f);
    hatch(canvas, random, 362, 390, 405, 465, 5.0f, 0.2f, [](Point) { return true; });

    // The face: its outline, the shadow on one cheek, eyes, brows, nose, mouth.
    for (int pass = 0; pass < 3; ++pass) {
        canvas.arc(head, kHeadX, kHeadY, 0, 2 * kPi, random.between(0.7f, 1.1f), kGraphite, 0.35f, &random, 1.5f);
    }
    hatch(canvas, random, 380, 460, 190, 400, 5.0f, 0.2f, [&](Point p) {
        const float ny = (p.y - head.y) / kHeadY;
        // The shadow's inner edge is curved: at the head's middle height it starts 52 pixels right
        // of centre, and further up or down it starts nearer the outline.
        return in_head(p) && (p.x - head.x) / kHeadX > 0.5f + 0.25f * ny * ny;
    });
    for (const float side : {-1.0f, 1.0f}) {
        // `side` mirrors the eye about x = 354, which puts the two at 312 and 396.
        const Point eye{354 + side * 42, 276};
        canvas.arc(eye, 24, 9, kPi, 2 * kPi, 1.0f, kGraphite, 0.7f);
        canvas.arc(eye, 24, 7, 0, kPi, 0.8f, kGraphite, 0.5f);
        canvas.ellipse(eye, 8, 8, kGraphite, 0.75f);
        // The glint has to follow the dark disc it lies on; it isn't mirrored, so both eyes catch
        // the light from the same side.
        canvas.ellipse({eye.x + 2, eye.y - 2}, 2, 2, kPaper, 0.9f);
        // `side` flips the ends as well, so each brow runs from the nose outwards.
        sketch(canvas, random, {eye.x - side * 26, 250}, {eye.x, 236}, {eye.x + side * 28, 248}, 0.6f);
    }
    sketch(canvas, random, {352, 286}, {358, 310}, {348, 332}, 0.5f);
    canvas.arc({354, 334}, 14, 6, 0.2f, kPi - 0.2f, 0.9f, kGraphite, 0.5f);
    sketch(canvas, random, {322, 366}, {354, 380}, {386, 366}, 0.6f);

    // Dark hair: a mass of strokes from the crown falling past the shoulders.
    for (int i = 0; i < 190; ++i) {
        // These angles cover the upper half of the head, short of its sides, so strands start
        // along the crown, 6 pixels outside the outline.
        const float angle = random.between(kPi * 1.05f, kPi * 1.95f);
        const Point start{head.x + (kHeadX + 6) * std::cos(angle), head.y + (kHeadY + 6) * std::sin(angle)};
        // Each strand falls on the side it starts from, so none crosses the face to the other
        // side.
        const float side = std::cos(angle) < 0 ? -1.0f : 1.0f;
        const Point end{head.x + side * random.between(95, 150), random.between(360, 500)};
        const Point pull{head.x + side * random.between(130, 175), random.between(200, 300)};
        canvas.curve(start, pull, end, random.between(0.5f, 1.1f), kGraphite, random.between(0.15f, 0.35f));
    }
    for (int i = 0; i < 45; ++i) {  // the fringe, swept to both sides
        const float x = random.between(285, 425);
        const float side = x < head.x ? -1.0f : 1.0f;
        // The tips end between 200 and 222, above the brows.
        canvas.curve({x, random.between(152, 165)}, {x + side * random.between(4, 12), 185},
                     {x + side * random.between(10, 30), random.between(200, 222)}, random.between(0.5f, 0.9f),
                     kGraphite, random.between(0.15f, 0.3f));
    }

    // Comes after all the drawing so that paper and pencil get the same grain.
    canvas.grain(random, 8.0f);
    return canvas.jpeg(93, 300);
}

// ---- the picture-book pages -----------------------------------------------------

constexpr Rgb kSkyTop{150, 205, 250};
constexpr Rgb kSkyLow{215, 240, 255};
constexpr Rgb kGrass{96, 170, 70};
constexpr Rgb kGrassDeep{60, 130, 50};
constexpr Rgb kTrunk{120, 80, 50};
constexpr Rgb kSkin{240, 198, 164};
constexpr Rgb kInk{40, 30, 30};
constexpr Rgb kSun{255, 214, 70};

void draw_sun(Canvas& canvas, Point centre) {
    for (int i = 0; i < 12; ++i) {
        const float angle = i * kPi / 6;
        // Twelve rays, 30 degrees apart. With their round ends they begin at 88 pixels, which
        // leaves a gap of 8 around the disc of radius 80.
        canvas.stroke({centre.x + 95 * std::cos(angle), centre.y + 95 * std::sin(angle)},
                      {centre.x + 135 * std::cos(angle), centre.y + 135 * std::sin(angle)}, 7, kSun, 0.9f);
    }
    canvas.ellipse(centre, 80, 80, kSun, 1.0f);
}

void draw_tree(Canvas& canvas, Random& random, float x, float ground, float height, float width) {
    // `width` is the stroke's radius, so a trunk of 34 is 68 pixels across. `x` is its middle and
    // `ground` the height of its foot.
    canvas.stroke({x, ground}, {x, ground - height}, width, kTrunk, 1.0f);
    canvas.stroke({x, ground - height * 0.6f}, {x + width * 3, ground - height * 0.85f}, width * 0.35f, kTrunk, 1.0f);
    for (int i = 0; i < 40; ++i) {
        const Rgb leaf{random.between(40, 90), random.between(120, 185), random.between(40, 80)};
        // The crown is spread and sized by `width`, not by `height`: a taller tree of the same
        // width gets the same crown, higher up.
        canvas.ellipse({x + random.between(-width * 5, width * 5), ground - height + random.between(-width * 3, width * 2)},
                       random.between(width * 1.2f, width * 2.4f), random.between(width, width * 2), leaf, 0.9f);
    }
}

void draw_ground(Canvas& canvas, Random& random, int horizon) {
    // The two gradients overwrite the rows they cover, so this function has to run before anything
    // else is drawn on a page. The 1024 here matches the canvas size in draw_page.
    canvas.vertical_gradient(0, horizon, kSkyTop, kSkyLow);
    canvas.vertical_gradient(horizon, 1024, kGrass, kGrassDeep);
    for (int i = 0; i < 900; ++i) {  // blades of grass
        const Point root{random.between(0, 1024), random.between(static_cast<float>(horizon), 1024)};
        canvas.stroke(root, {root.x + random.between(-6, 6), root.y - random.between(10, 26)}, 1.2f,
                      Rgb{random.between(50, 110), random.between(140, 200), random.between(40, 80)}, 0.8f);
    }
    for (int i = 0; i < 40; ++i) {  // flowers
        const Rgb petal = i % 3 == 0 ? Rgb{250, 250, 250} : i % 3 == 1 ? Rgb{250, 120, 160} : Rgb{255, 220, 80};
        // Starting 20 pixels below the horizon keeps whole flowers on the grass.
        const Point at{random.between(0, 1024), random.between(horizon + 20.0f, 1010)};
        canvas.ellipse(at, 7, 7, petal, 1.0f);
        canvas.ellipse(at, 3, 3, Rgb{230, 170, 40}, 1.0f);
    }
}

// A small girl standing at `feet`, `scale` 1 being about 420 pixels tall.
void draw_child(Canvas& canvas, Point feet, float scale, Rgb dress, Rgb hair, bool magnifier) {
    // Offsets are from the feet, negative upwards, and scale with the figure: (0, -305) for feet
    // at {760, 600} and scale 0.55 lands at about {760, 432}.
    auto at = [&](float dx, float dy) { return Point{feet.x + dx * scale, feet.y + dy * scale}; };
    canvas.stroke(at(-30, 0), at(-25, -120), 12 * scale, kSkin, 1.0f);  // legs
    canvas.stroke(at(30, 0), at(25, -120), 12 * scale, kSkin, 1.0f);
    canvas.ellipse(at(-32, 0), 22 * scale, 10 * scale, kInk, 1.0f);  // shoes
    canvas.ellipse(at(32, 0), 22 * scale, 10 * scale, kInk, 1.0f);
    for (float y = -250; y <= -110; y += 4) {  // a dress widening downwards
        // Half the width grows from 40 at the top to 117 at the hem. The strokes are 6 units thick
        // and 4 apart, so they overlap without gaps.
        const float half = 40 + (y + 250) * 0.55f;
        canvas.stroke(at(-half, y), at(half, y), 3 * scale, dress, 1.0f);
    }
    canvas.stroke(at(-45, -235), at(-95, -160), 10 * scale, kSkin, 1.0f);  // arms
    canvas.stroke(at(45, -235), at(100, -170), 10 * scale, kSkin, 1.0f);
    canvas.ellipse(at(0, -315), 72 * scale, 66 * scale, hair, 1.0f);
    // Smaller than the hair and a little lower, so a rim of hair stays around the face; the fringe
    // then goes over the forehead.
    canvas.ellipse(at(0, -305), 56 * scale, 58 * scale, kSkin, 1.0f);
    canvas.ellipse(at(0, -352), 60 * scale, 24 * scale, hair, 1.0f);  // fringe
    canvas.ellipse(at(-20, -305), 6 * scale, 7 * scale, kInk, 1.0f);
    canvas.ellipse(at(20, -305), 6 * scale, 7 * scale, kInk, 1.0f);
    canvas.arc(at(0, -285), 18 * scale, 10 * scale, 0.2f, kPi - 0.2f, 2.5f * scale, kInk, 1.0f);
    canvas.ellipse(at(-34, -285), 9 * scale, 6 * scale, Rgb{240, 140, 140}, 0.6f);
    canvas.ellipse(at(34, -285), 9 * scale, 6 * scale, Rgb{240, 140, 140}, 0.6f);
    if (magnifier) {
        // The handle starts where the second arm ends, so moving that hand means moving the glass
        // too.
        canvas.stroke(at(100, -170), at(135, -215), 6 * scale, kTrunk, 1.0f);
        canvas.ellipse(at(160, -245), 36 * scale, 36 * scale, Rgb{220, 240, 255}, 0.5f);
        canvas.arc(at(160, -245), 36 * scale, 36 * scale, 0, 2 * kPi, 5 * scale, Rgb{90, 90, 100}, 1.0f);
    }
}

void draw_ladybird(Canvas& canvas, Point at, float size) {
    canvas.ellipse(at, size, size * 0.8f, Rgb{220, 40, 40}, 1.0f);
    canvas.ellipse({at.x - size * 0.9f, at.y}, size * 0.45f, size * 0.45f, kInk, 1.0f);
    canvas.stroke({at.x - size * 0.3f, at.y - size * 0.8f}, {at.x - size * 0.3f, at.y + size * 0.8f}, 1.2f, kInk, 1.0f);
    for (const Point spot : {Point{0.2f, -0.35f}, Point{0.5f, 0.3f}, Point{-0.0f, 0.4f}}) {
        // Spot places are shares of `size`: at size 18 the first lies 3.6 right of and 6.3 above
        // the middle.
        canvas.ellipse({at.x + spot.x * size, at.y + spot.y * size}, size * 0.15f, size * 0.15f, kInk, 1.0f);
    }
}

std::string draw_page(int number) {
    Canvas canvas(1024, 1024, kSkyLow);
    // Each page has its own seed, so a change in the random draws of one page leaves the others as
    // they were.
    Random random(0x57656D69u + static_cast<std::uint64_t>(number));  // "Wemi"
    constexpr Rgb kWemiDress{250, 170, 40};
    constexpr Rgb kWemiHair{70, 40, 25};
    switch (number) {
        case 1:  // looking for bugs in a sunny forest
            draw_ground(canvas, random, 560);
            draw_sun(canvas, {830, 150});
            draw_tree(canvas, random, 120, 640, 430, 34);
            draw_tree(canvas, random, 330, 600, 380, 26);
            draw_tree(canvas, random, 940, 650, 420, 32);
            draw_child(canvas, {520, 900}, 1.0f, kWemiDress, kWemiHair, true);
            draw_ladybird(canvas, {700, 840}, 18);
            draw_ladybird(canvas, {760, 900}, 14);
            break;
        case 2:  // up a tree
            draw_ground(canvas, random, 640);
            draw_sun(canvas, {160, 150});
            draw_tree(canvas, random, 560, 980, 640, 60);
            canvas.stroke({560, 560}, {860, 480}, 22, kTrunk, 1.0f);  // the branch she sits on
            // At x = 760 the branch is at about 507, behind the dress, which spans about 462 to
            // 540 at this scale; the legs hang below. The branch has to be drawn first.
            draw_child(canvas, {760, 600}, 0.55f, kWemiDress, kWemiHair, false);
            break;
        default:  // a friend wonders what she is doing
            // Any number other than 1 and 2 gets this scene, though the number still changes the
            // seed.
            draw_ground(canvas, random, 600);
            draw_sun(canvas, {880, 130});
            draw_tree(canvas, random, 90, 660, 400, 30);
            draw_child(canvas, {360, 930}, 0.95f, kWemiDress, kWemiHair, true);
            draw_child(canvas, {740, 930}, 0.95f, Rgb{90, 140, 230}, Rgb{230, 190, 90}, false);
            draw_ladybird(canvas, {560, 900}, 16);
            break;
    }
    canvas.grain(random, 10.0f);
    return canvas.jpeg(90, 72);
}

}  // namespace

std::string tutorial_portrait_jpeg() { return draw_portrait(); }

// Draws and encodes the page anew on each call; nothing is kept between calls.
std::string picture_book_page_jpeg(int number) { return draw_page(number); }

}  // namespace orvik::samples
