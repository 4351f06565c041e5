// The guest-register side of a binding set: guest float registers (four
// big-endian words each) into constant-buffer images, patches, mirroring,
// layout comparison and diagnostic reads. Every check comes before the first
// byte is written, so a refused call leaves the images as they were.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// How a constant lies in guest registers: how many 16-byte registers it takes, and how many 32-bit
// words of each one carry data.
struct Shape {
  std::uint64_t registers = 0;
  std::uint64_t components = 0;
};

// Caller has checked the class is at most matrix-by-columns.
Shape ShapeOf(const ShaderBindings::Constant& constant) {
  // A count of 0 marks a constant that is not an array; it still takes the room of one element.
  const std::uint64_t elements = constant.elements == 0 ? 1 : constant.elements;
  switch (constant.klass) {
    case kClassScalar:
      return {elements, 1};
    case kClassVector:
      return {elements, constant.columns};
    case kClassMatrixRows:
      // With 4 rows and 3 columns, the row class takes 4 registers of 3 components and the column
      // class 3 registers of 4. An array of two such matrices doubles the register count and
      // leaves the components alone.
      return {static_cast<std::uint64_t>(constant.rows) * elements, constant.columns};
    default:
      return {static_cast<std::uint64_t>(constant.columns) * elements, constant.rows};
  }
}

// The guest word as this (little-endian) host stores it.
std::uint32_t LoadBigEndianAsHost(const std::uint8_t* bytes) {
  // The copy makes no demand on the alignment of the source pointer. Guest bytes 3F 80 00 00 come
  // out as 0x3F800000, which is 1.0f.
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return __builtin_bswap32(word);
}

std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Stores `value` little-endian at `target`; true when a byte changed.
bool StoreLittleEndian(std::uint8_t* target, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  // Bytes are compared, not float values: going from 0.0 to -0.0 counts as a change, while storing
  // the same NaN again does not.
  if (std::memcmp(target, bytes, 4) == 0) return false;
  std::memcpy(target, bytes, 4);
  return true;
}

// Does no bounds check. Callers first establish that the four bytes at the offset lie inside the
// image.
float FloatAt(const std::vector<std::uint8_t>& image, std::uint64_t offset) {
  float value;
  std::memcpy(&value, image.data() + offset, sizeof(value));
  return value;
}

}  // namespace

const ShaderBindings::Constant* ShaderBindings::FindRecord(const std::string& name) const {
  const auto found = constants_.find(name);
  return found == constants_.end() ? nullptr : &found->second;
}

// Gives the number of guest bytes an upload must supply, 16 for each register, so a float4x4
// answers 64. An unknown name answers 0, while a known constant of an unsupported type or class
// throws.
std::uint64_t ShaderBindings::FindConstant(const std::string& name) const {
  const Constant* constant = FindRecord(name);
  if (!constant) return 0;
  if (constant->type != kTypeFloat || constant->members != 0) Fail("unsupported guest float type: " + name);
  // ShapeOf treats every class it does not name as a column matrix, so this limit has to be
  // checked before the call.
  if (constant->klass > kClassMatrixColumns) Fail("unsupported guest float class: " + name);
  return ShapeOf(*constant).registers * 16;
}

// Resolves a name once into a handle that the bind and patch calls can use without another lookup;
// no register data moves here. The handle carries this set's owner mark, which those calls compare
// before they touch a buffer.
ShaderBindings::ConstantHandle ShaderBindings::UploadGuestFloats(const std::string& name) const {
  ConstantHandle handle;
  handle.owner = owner_;
  handle.name = name;
  const Constant* constant = FindRecord(name);
  // An unknown name is not an error. The handle goes back with just owner and name filled in, and
  // the methods that take handles treat zero registers as nothing to do.
  if (!constant) return handle;
  if (constant->type != kTypeFloat || constant->members != 0) {
    Fail("guest float upload has unsupported native type: " + name);
  }
  if (constant->klass > kClassMatrixColumns) Fail("unsupported guest constant class: " + name);
  const Shape shape = ShapeOf(*constant);
  if (constant->klass != kClassScalar && (shape.components < 1 || shape.components > 4)) {
    Fail("invalid native constant components: " + name);
  }
  // The last register needs room only for its used components. A float3 array of two elements
  // needs 2 * 16 + 12 - 16 = 28 bytes. Zero registers must be tested first, since the unsigned
  // subtraction could wrap for them.
  if (shape.registers == 0 ||
      constant->size < shape.registers * 16 + shape.components * 4 - 16) {
    Fail("native constant packing overflow: " + name);
  }
  handle.constant = *constant;
  handle.registers = shape.registers;
  handle.components = shape.components;
  return handle;
}

// The result tells whether there was a constant to bind, not whether its bytes changed: uploading
// identical data still returns true.
bool ShaderBindings::BindGuestConstantRegisters(const ConstantHandle& handle,
                                                std::span<const std::uint8_t> registers) {
  const GuestConstantCopy copy = PrepareGuestConstantCopy(handle, registers.size());
  if (copy.registers == 0) return false;
  CopyGuestConstants(copy, registers.data());
  return true;
}

// Makes all the checks that CopyGuestConstants relies on. It needs just the byte count, so it can
// run before the register data is at hand.
ShaderBindings::GuestConstantCopy ShaderBindings::PrepareGuestConstantCopy(const ConstantHandle& handle,
                                                                           std::uint64_t bytes) const {
  if (handle.owner != owner_) Fail("foreign native constant binding");
  if (handle.registers == 0) return {};
  // The count must match exactly; a short upload is refused, not padded. A float4x4 takes 64 bytes
  // and nothing else.
  if (bytes != handle.registers * 16) {
    Fail("guest constant register count mismatch: " + handle.name + " guest=" + std::to_string(bytes / 16) +
         " native=" + std::to_string(handle.registers));
  }
  if (handle.components < 1 || handle.components > 4) Fail("invalid native constant components");
  const ConstantBuffer& buffer = buffers_.at(handle.constant.buffer);
  const std::uint64_t offset = handle.constant.offset;
  // The offset was widened to 64 bits above, so this sum cannot wrap and slip past the comparison.
  if (offset + handle.constant.size > buffer.image.size()) Fail("invalid reflected constant extent");
  return {handle.constant.buffer, offset, handle.constant.size, handle.registers, handle.components};
}

// Checks nothing itself. The copy must come from PrepareGuestConstantCopy on this set, and the
// pointer must reach 16 readable bytes for each register. The result is true only when the image
// changed.
bool ShaderBindings::CopyGuestConstants(const GuestConstantCopy& copy, const std::uint8_t* registers) {
  ConstantBuffer& buffer = buffers_[copy.buffer];
  // Each register is built whole (components swapped, the rest zero), then
  // compared and stored over the part that lies inside the constant.
  bool changed = false;
  std::uint8_t* const base = buffer.image.data() + copy.offset;
  for (std::uint64_t i = 0; i < copy.registers; ++i) {
    std::uint32_t words[4] = {0, 0, 0, 0};
    const std::uint8_t* source = registers + 16 * i;
    std::uint8_t* target = base + 16 * i;
    // For a float3 array of two elements with size 28 the lengths are 16 and then 12, so the write
    // ends with the constant and spares whatever is packed after it. The subtraction cannot wrap,
    // because UploadGuestFloats required the size to reach into the last register.
    const std::uint64_t length = std::min<std::uint64_t>(16, copy.size - 16 * i);
    if (copy.components == 4 && length == 16) {
      // The common whole register: fixed sizes keep the compare inline.
      for (int c = 0; c < 4; ++c) words[c] = LoadBigEndianAsHost(source + 4 * c);
      if (std::memcmp(target, words, 16) != 0) {
        std::memcpy(target, words, 16);
        changed = true;
      }
      continue;
    }
    // Words beyond the components stay zero, and those within the length are stored too. A whole
    // register of a float3 therefore gets its fourth word cleared, unlike in ApplyConstantPatch.
    for (std::uint64_t c = 0; c < copy.components; ++c) words[c] = LoadBigEndianAsHost(source + 4 * c);
    if (std::memcmp(target, words, length) != 0) {
      std::memcpy(target, words, length);
      changed = true;
    }
  }
  // One stamp covers the whole copy, and an identical upload leaves the buffer unstamped.
  if (changed) Stamp(buffer);
  return changed;
}

bool ShaderBindings::UploadGuestConstants(const std::string& name, std::span<const std::uint8_t> registers) {
  return BindGuestConstantRegisters(UploadGuestFloats(name), registers);
}

// Overwrites a run of registers inside a constant and leaves the others alone. It returns true for
// any accepted patch, even an empty one or one that changes no byte, and false when the handle has
// no registers.
bool ShaderBindings::ApplyConstantPatch(const ConstantHandle& handle, std::uint64_t first_register,
                                        std::span<const std::uint8_t> registers) {
  if (handle.owner != owner_) Fail("foreign native constant patch binding");
  if (handle.registers == 0) return false;
  const std::uint64_t count = registers.size() / 16;
  // The start is compared first so that the subtraction cannot wrap. With 4 registers and a start
  // of 3, one register is left, so a patch of two is refused.
  if (first_register > handle.registers || registers.size() % 16 != 0 ||
      handle.registers - first_register < count) {
    Fail("guest constant patch exceeds register range: " + handle.name);
  }
  // The constant has to reach the last used component of the last patched register. An empty patch
  // skips the test, since at register 0 the subtraction could wrap.
  if (count >= 1 && handle.constant.size < (first_register + count) * 16 + handle.components * 4 - 16) {
    Fail("native constant patch packing overflow");
  }
  if (handle.components < 1 || handle.components > 4) Fail("invalid native constant components");
  ConstantBuffer& buffer = buffers_.at(handle.constant.buffer);
  if (handle.constant.offset + static_cast<std::uint64_t>(handle.constant.size) > buffer.image.size()) {
    Fail("invalid reflected constant extent");
  }
  bool changed = false;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint8_t* target = buffer.image.data() + handle.constant.offset + 16 * (first_register + k);
    const std::uint8_t* source = registers.data() + 16 * k;
    for (std::uint64_t c = 0; c < handle.components; ++c) {
      // The |= runs the store for every component. A short-circuiting || with the flag on its left
      // would stop writing after the first change.
      changed |= StoreLittleEndian(target + 4 * c, LoadBigEndian(source + 4 * c));
    }
  }
  if (changed) Stamp(buffer);
  return true;
}

bool ShaderBindings::ApplyConstantPatchByName(const std::string& name, std::uint64_t first_register,
                                              std::span<const std::uint8_t> registers) {
  return ApplyConstantPatch(UploadGuestFloats(name), first_register, registers);
}

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> ShaderBindings::ConstantRange(
    const ConstantHandle& handle) const {
  if (handle.owner != owner_) Fail("foreign native constant range binding");
  // A size of 0 is what marks a missing constant here, since slot 0 and offset 0 can also belong
  // to a real one.
  if (handle.registers == 0) return {0, 0, 0};
  return {buffers_.at(handle.constant.buffer).slot, handle.constant.offset, handle.constant.size};
}

// Takes bytes already in the image's own layout and order, with no swapping, and their number must
// equal the constant's size. It returns 0 when nothing changed and otherwise the buffer's version
// after the stamp. Unlike the guest upload, an unknown name throws.
std::uint64_t ShaderBindings::WriteConstantBytes(const std::string& name, std::span<const std::uint8_t> bytes) {
  const Constant* constant = FindRecord(name);
  if (!constant) Fail("unknown constant: " + name);
  if (bytes.size() != constant->size) Fail("constant layout mismatch: " + name);
  ConstantBuffer& buffer = buffers_.at(constant->buffer);
  if (constant->offset + static_cast<std::uint64_t>(constant->size) > buffer.image.size()) {
    Fail("invalid reflected constant extent");
  }
  std::uint8_t* target = buffer.image.data() + constant->offset;
  // The empty case comes first because an empty span may hold a null pointer, which memcmp must
  // not be given.
  if (bytes.empty() || std::memcmp(target, bytes.data(), bytes.size()) == 0) return 0;
  std::memcpy(target, bytes.data(), bytes.size());
  Stamp(buffer);
  return buffer.version;
}

bool ShaderBindings::IsConstantUsed(const std::string& name) const {
  const Constant* constant = FindRecord(name);
  return constant && constant->used;
}

// Copies whole buffer images from another set, but only those whose version differs from the one
// remembered at the last copy. If the source went from 5 to 7 the image is copied and 7 is kept;
// the next call finds 7 again and skips it. A local write to a mirrored buffer thus lasts until
// the source's version moves.
void ShaderBindings::MirrorConstants(const ShaderBindings& source) {
  if (source.buffers_.size() != buffers_.size()) Fail("mirrored constants need the same constant buffers");
  mirror_versions_.resize(buffers_.size(), 0);
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    const ConstantBuffer& from = source.buffers_[i];
    if (from.version == mirror_versions_[i]) continue;
    ConstantBuffer& to = buffers_[i];
    if (from.image.size() != to.image.size() || from.slot != to.slot) {
      Fail("mirrored constant buffers differ in slot or size");
    }
    to.image = from.image;
    // The target is stamped on its own account, while the remembered number is the source's
    // version; the two are not interchangeable.
    Stamp(to);
    mirror_versions_[i] = from.version;
  }
}

bool ShaderBindings::SameConstantLayout(const ShaderBindings& other) const {
  if (buffers_.size() != other.buffers_.size() || constants_.size() != other.constants_.size()) return false;
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (buffers_[i].slot != other.buffers_[i].slot || buffers_[i].image.size() != other.buffers_[i].image.size()) {
      return false;
    }
  }
  // The counts are equal and names are unique, so finding each of these names in the other set
  // proves that both hold the same names. Buffer contents and the used flag play no part.
  for (const auto& [name, mine] : constants_) {
    const Constant* theirs = other.FindRecord(name);
    if (!theirs || theirs->buffer != mine.buffer || theirs->offset != mine.offset || theirs->size != mine.size ||
        theirs->klass != mine.klass || theirs->type != mine.type || theirs->rows != mine.rows ||
        theirs->columns != mine.columns || theirs->elements != mine.elements) {
      return false;
    }
  }
  return true;
}

std::vector<float> ShaderBindings::ReadDiagnosticFloatVector(const std::string& name) const {
  const Constant* constant = FindRecord(name);
  if (!constant) return {};
  if (constant->type != kTypeFloat || constant->klass > kClassVector || constant->elements != 0 ||
      constant->members != 0) {
    Fail("diagnostic constant is not a float vector: " + name);
  }
  // A plain vector has no padding, so a float3 must be exactly 12 bytes.
  if (constant->size != static_cast<std::uint64_t>(constant->columns) * 4) {
    Fail("diagnostic float vector size mismatch");
  }
  const std::vector<std::uint8_t>& image = buffers_.at(constant->buffer).image;
  if (constant->offset + static_cast<std::uint64_t>(constant->size) > image.size()) {
    Fail("diagnostic float vector size mismatch");
  }
  std::vector<float> values;
  for (std::uint32_t c = 0; c < constant->columns; ++c) values.push_back(FloatAt(image, constant->offset + 4 * c));
  return values;
}

std::vector<float> ShaderBindings::ReadDiagnosticFloatArray(const std::string& name) const {
  const Constant* constant = FindRecord(name);
  if (!constant) return {};
  if (constant->type != kTypeFloat || constant->klass > kClassVector || constant->elements < 1 ||
      constant->members != 0 || constant->rows != 1 || constant->columns < 1 || constant->columns > 4) {
    Fail("diagnostic constant is not a float array: " + name);
  }
  // Elements start 16 bytes apart and the last one is not padded. A float2 array of three takes 3
  // * 16 + 8 - 16 = 40 bytes, and the loop below reads offsets 0, 4, 16, 20, 32 and 36 into six
  // adjacent floats.
  const std::uint64_t expected =
      static_cast<std::uint64_t>(constant->elements) * 16 + static_cast<std::uint64_t>(constant->columns) * 4 - 16;
  if (constant->size != expected) Fail("diagnostic float array layout mismatch: " + name);
  const std::vector<std::uint8_t>& image = buffers_.at(constant->buffer).image;
  if (constant->offset + expected > image.size()) Fail("diagnostic float array outside its buffer: " + name);
  std::vector<float> values;
  for (std::uint32_t i = 0; i < constant->elements; ++i) {
    for (std::uint32_t c = 0; c < constant->columns; ++c) {
      values.push_back(FloatAt(image, constant->offset + 16ull * i + 4ull * c));
    }
  }
  return values;
}

std::optional<std::array<float, 16>> ShaderBindings::ReadDiagnosticFloat4x4(const std::string& name) const {
  const Constant* constant = FindRecord(name);
  if (!constant) return std::nullopt;
  if (constant->type != kTypeFloat || (constant->klass != kClassMatrixRows && constant->klass != kClassMatrixColumns) ||
      constant->rows != 4 || constant->columns != 4 || constant->elements != 0 || constant->members != 0 ||
      constant->size != 64) {
    Fail("diagnostic constant is not a float4x4: " + name);
  }
  const std::vector<std::uint8_t>& image = buffers_.at(constant->buffer).image;
  if (constant->offset + 64ull > image.size()) Fail("diagnostic constant is not a float4x4: " + name);
  std::array<float, 16> matrix{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The result is row by row whichever way the constant is stored. Row 1, column 2 is read
      // from float 6 in the row class and from float 9 in the column class, and lands at index 6
      // both times.
      const int stored = constant->klass == kClassMatrixRows ? r * 4 + c : c * 4 + r;
      matrix[r * 4 + c] = FloatAt(image, constant->offset + 4ull * stored);
    }
  }
  return matrix;
}

}  // namespace qel::native
