#pragma once
// The pictures of the sample books, drawn by the program itself: the
// tutorial character's pencil portrait and the three pages of the picture
// book. Each is drawn from fixed shapes and a fixed random seed, so every
// call gives the same bytes: a baseline JFIF JPEG with three components.
#include <string>

namespace orvik::samples {

//! 709 x 709 pixels at 300 dpi: a pencil drawing of a young woman's head and
//! shoulders on pale paper.
std::string tutorial_portrait_jpeg();

//! 1024 x 1024 pixels: page `number` (1 to 3) of "Wemi and the Bugs".
//! 1: a girl in a sunny forest looking for bugs; 2: the girl up a tree;
//! 3: a friend asking what she is doing.
std::string picture_book_page_jpeg(int number);

}  // namespace orvik::samples
