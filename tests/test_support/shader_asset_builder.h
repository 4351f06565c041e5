/*
 * Turns an Effect into container bytes, and any bytes into the compressed form, so that a reader
 * can be tested on data whose contents are known. BuildDxsl works out the size of each table
 * first, reserves them as zeros, then fills in the records while appending strings behind them.
 * CompressSgsl is independent of it and takes any byte vector. Both write their words through
 * PutWord, lowest byte first.
 */
#pragma once

// Writes effect containers ("DXSL") and their compressed form ("SGSL") the
// way the title's tools lay them out, for tests of the readers.

#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_effect.h"

namespace qel::test {

// Overwrites four bytes that must already exist; it never grows the vector.
inline void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Header, entry table, pass table, items with their pairs, then strings.
inline std::vector<std::uint8_t> BuildDxsl(const native::Effect& effect) {
  std::size_t items = 0;
  std::size_t pairs = 0;
  for (const auto& pass : effect.passes) {
    items += pass.items.size();
    for (const auto& item : pass.items) pairs += item.states.size();
  }
  // The areas follow each other without gaps. One entry and one pass holding one item with two
  // pairs give a pass table at 36, items at 48 and strings at 48 + 28 + 16 = 92.
  const std::size_t entry_table = 24;
  const std::size_t pass_table = entry_table + 12 * effect.entries.size();
  const std::size_t item_area = pass_table + 12 * effect.passes.size();
  const std::size_t strings = item_area + 28 * items + 8 * pairs;
  std::vector<std::uint8_t> out(strings, 0);
  // Returns the offset from the start of the container. Equal strings are stored again each time.
  // Appending may move the vector's storage, so records are addressed by offset, not by pointer.
  const auto add_string = [&out](const std::string& text) {
    const std::size_t at = out.size();
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return at;
  };
  PutWord(out, 0, 0x4C535844);
  // Offsets in the header count from the start of the container; those in the records below count
  // from the start of their own record, hence the subtractions.
  PutWord(out, 4, static_cast<std::uint32_t>(add_string(effect.hlsl)));
  PutWord(out, 8, static_cast<std::uint32_t>(effect.passes.size()));
  PutWord(out, 12, static_cast<std::uint32_t>(pass_table));
  PutWord(out, 16, static_cast<std::uint32_t>(effect.entries.size()));
  PutWord(out, 20, static_cast<std::uint32_t>(entry_table));
  for (std::size_t i = 0; i < effect.entries.size(); ++i) {
    const std::size_t record = entry_table + 12 * i;
    PutWord(out, record, effect.entries[i].stage);
    PutWord(out, record + 4, static_cast<std::uint32_t>(add_string(effect.entries[i].name) - record));
    PutWord(out, record + 8, static_cast<std::uint32_t>(add_string(effect.entries[i].profile) - record));
  }
  std::size_t item = item_area;
  for (std::size_t p = 0; p < effect.passes.size(); ++p) {
    const std::size_t record = pass_table + 12 * p;
    const auto& pass = effect.passes[p];
    PutWord(out, record, static_cast<std::uint32_t>(add_string(pass.name) - record));
    PutWord(out, record + 4, static_cast<std::uint32_t>(pass.items.size()));
    PutWord(out, record + 8, static_cast<std::uint32_t>(item - record));
    for (const auto& entry : pass.items) {
      PutWord(out, item + 4, static_cast<std::uint32_t>(entry.states.size()));
      // The pairs begin right behind the item's 28 fixed bytes. Its first word is left zero.
      PutWord(out, item + 8, 28);
      PutWord(out, item + 12, static_cast<std::uint32_t>(add_string(entry.vertex_entry) - item));
      PutWord(out, item + 16, static_cast<std::uint32_t>(add_string(entry.vertex_profile) - item));
      PutWord(out, item + 20, static_cast<std::uint32_t>(add_string(entry.pixel_entry) - item));
      PutWord(out, item + 24, static_cast<std::uint32_t>(add_string(entry.pixel_profile) - item));
      for (std::size_t s = 0; s < entry.states.size(); ++s) {
        PutWord(out, item + 28 + 8 * s, entry.states[s].first);
        PutWord(out, item + 32 + 8 * s, entry.states[s].second);
      }
      // Items vary in length, so the position is carried along, and from one pass to the next. It
      // has to advance just as the size sum above counted.
      item += 28 + 8 * entry.states.size();
    }
  }
  return out;
}

// A greedy LZSS encoder for the "SGSL" form: 4096-byte ring from 4078,
// matches of 3 to 18 bytes, flag bits from the lowest.
inline std::vector<std::uint8_t> CompressSgsl(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {'S', 'G', 'S', 'L', 0, 0, 0, 0};
  // The uncompressed size. For empty input these eight bytes are the whole result.
  PutWord(out, 4, static_cast<std::uint32_t>(data.size()));
  std::size_t at = 0;
  while (at < data.size()) {
    // The flag byte is reserved before its up to eight tokens are known and filled in as they are
    // written. A set bit means a literal, a clear one a reference.
    const std::size_t flag_at = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8 && at < data.size(); ++bit) {
      // Look back within the last 4096 - 18 bytes written, so the ring still
      // holds them when the reference is read.
      std::size_t best = 0;
      std::size_t best_from = 0;
      const std::size_t window = 4096 - 18;
      for (std::size_t from = at > window ? at - window : 0; from < at; ++from) {
        // A match may run past at into bytes it produces itself. For "aaaaaa" one literal is
        // followed by a match from 0 of length 5, which works when the reader copies byte by byte.
        std::size_t length = 0;
        while (length < 18 && at + length < data.size() && data[from + length] == data[at + length]) ++length;
        // The strict comparison keeps the earliest of equally long matches.
        if (length > best) {
          best = length;
          best_from = from;
        }
      }
      if (best >= 3) {
        // References name a ring position, not a distance. Input byte 0 sits at 4078 (0xFEE), so a
        // match of 5 from there is written as EE F2: the low eight bits, then the top four bits
        // beside the length less 3.
        const std::size_t ring = (best_from + 4078) % 4096;
        out.push_back(static_cast<std::uint8_t>(ring & 0xFF));
        out.push_back(static_cast<std::uint8_t>(((ring >> 4) & 0xF0) | (best - 3)));
        at += best;
      } else {
        out[flag_at] |= static_cast<std::uint8_t>(1u << bit);
        out.push_back(data[at++]);
      }
    }
  }
  return out;
}

}  // namespace qel::test
