// Tone settings: the colour tone table built from a slot's gamma, brightness and contrast.
#pragma once

#include <cstdint>

namespace imgkit {

void tone_table_build(uint32_t gamma, int32_t brightness, int32_t contrast, uint8_t table[256]);
int tone_table_colour(int handle, uint8_t table[256]);  // 0, or -13

}  // namespace imgkit
