#pragma once
// Whether a cleaned text has anything to say: both engines answer empty
// speech, loading nothing, for text without a letter or a number.
#include <string_view>

namespace orvik::speech {

//! True when some character has the Unicode Alphabetic property or a
//! numeric general category (Nd, Nl, No): has_speakable_character("?!") is
//! false, has_speakable_character("\u0416") true.
bool has_speakable_character(std::string_view text);

}  // namespace orvik::speech
