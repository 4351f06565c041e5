#pragma once

// Builders of the guest records the render registry reads: render objects,
// pose vectors, model instances with their meshes, batches and materials,
// model node tables and mother-sphere records. Big-endian, written at guest
// addresses through the host-code rule.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// Writes big-endian values at guest addresses: into guest memory through
// the host-code rule, or into an image of guest memory starting at a guest
// address, where a write outside the image throws std::out_of_range.
class GuestPoker final {
 public:
  explicit GuestPoker(std::uint8_t* memory_base) : base_(memory_base) {}
  GuestPoker(std::span<std::uint8_t> image, std::uint32_t image_address)
      : image_(image), image_address_(image_address) {}

  void U32(std::uint32_t address, std::uint32_t value) const { kuv::StoreBE32(At(address, 4), value); }
  void U8(std::uint32_t address, std::uint8_t value) const { *At(address, 1) = value; }
  void F32(std::uint32_t address, float value) const {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    U32(address, word);
  }
  void Matrix(std::uint32_t address, const std::array<float, 16>& matrix) const {
    for (std::uint32_t i = 0; i < 16; ++i) F32(address + 4 * i, matrix[i]);
  }
  void Zero(std::uint32_t address, std::uint32_t size) const {
    if (size != 0) std::memset(At(address, size), 0, size);
  }
  // A word written before, for records that link into another's list.
  std::uint32_t Word(std::uint32_t address) const { return kuv::LoadBE32(At(address, 4)); }

 private:
  std::uint8_t* At(std::uint32_t address, std::uint32_t size) const {
    if (base_ != nullptr) return PPCHostAddress(base_, address);
    if (address < image_address_ || std::uint64_t{address - image_address_} + size > image_.size()) {
      throw std::out_of_range("guest record outside its image");
    }
    return image_.data() + (address - image_address_);
  }

  std::uint8_t* base_ = nullptr;
  std::span<std::uint8_t> image_;
  std::uint32_t image_address_ = 0;
};

inline constexpr std::array<float, 16> kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Render object words.
inline constexpr std::uint32_t kRenderObjectOwner = 0x20;
inline constexpr std::uint32_t kRenderObjectState = 0x48;
inline constexpr std::uint32_t kRenderObjectTransform = 288;
inline constexpr std::uint32_t kRenderObjectTransformWord = 352;
inline constexpr std::uint32_t kRenderObjectLodTable = 1128;
inline constexpr std::uint32_t kRenderObjectLodCount = 1136;

// Word 0 the class, +0x20 the owning scene; the 16 transform words count
// up from `transform_seed`.
inline void WriteRenderObject(const GuestPoker& poker, std::uint32_t object, std::uint32_t vtable, std::uint32_t owner,
                              std::uint32_t transform_seed) {
  poker.U32(object, vtable);
  poker.U32(object + kRenderObjectOwner, owner);
  for (std::uint32_t i = 0; i < 16; ++i) poker.U32(object + kRenderObjectTransform + 4 * i, transform_seed + i);
  poker.U32(object + kRenderObjectTransformWord, transform_seed + 16);
}

// A pose vector header at `header` naming `count` 64-byte poses at `first`
// (the poses themselves are the caller's).
inline void WritePoseVector(const GuestPoker& poker, std::uint32_t header, std::uint32_t first, std::uint32_t count) {
  poker.U32(header + 4, count == 0 ? 0 : first);
  poker.U32(header + 8, count == 0 ? 0 : first + 64 * count);
}

// Addresses of one model's records, laid out by WriteRenderModel.
struct RenderModelImage {
  std::uint32_t instance = 0;
  std::uint32_t container = 0;
  std::uint32_t model_node = 0;
  std::uint32_t declaration_container = 0;
  std::uint32_t declaration_node = 0;
  std::uint32_t material = 0;
  std::uint32_t passes = 0;
  std::uint32_t mesh_table = 0;
  // The first batch of mesh 0; the meshes' batches follow each other.
  std::uint32_t batches = 0;
  std::uint32_t end = 0;  // one past the last byte used in the storage
};

inline constexpr std::uint32_t kModelMeshSize = 52;
inline constexpr std::uint32_t kModelBatchSize = 148;
inline constexpr std::uint32_t kModelPassSize = 112;
inline constexpr std::uint32_t kModelDeclaration = 0x8201F000;

inline std::uint32_t ModelMesh(const RenderModelImage& image, std::uint32_t mesh) {
  return image.mesh_table + kModelMeshSize * mesh;
}

// An instance at `instance` (16 bytes) of a model whose records fill
// `storage` on: `meshes` rigid meshes on bone 0, each with `batches` valid
// batches (stride 32, 36 indices) sharing one material of two passes.
inline RenderModelImage WriteRenderModel(const GuestPoker& poker, std::uint32_t instance, std::uint32_t storage,
                                         std::uint32_t meshes, std::uint32_t batches) {
  RenderModelImage image;
  image.instance = instance;
  image.container = storage;
  image.model_node = storage + 0x20;
  image.declaration_container = storage + 0x60;
  image.declaration_node = storage + 0x80;
  image.material = storage + 0xA0;
  image.passes = storage + 0x100;
  image.mesh_table = storage + 0x200;
  image.batches = image.mesh_table + kModelMeshSize * meshes;
  image.batches = (image.batches + 3) & ~3u;
  image.end = image.batches + kModelBatchSize * meshes * batches;
  poker.Zero(storage, image.end - storage);

  poker.U32(image.container + 4, storage + 0x10);  // the container's end node
  poker.U32(image.model_node + 44, meshes == 0 ? 0 : image.mesh_table);
  poker.U32(image.model_node + 52, meshes);
  poker.U32(image.declaration_container + 4, storage + 0x70);
  poker.U32(image.declaration_node + 28, kModelDeclaration);
  poker.U32(image.material + 16, image.passes);
  poker.U32(image.material + 24, 2);
  for (std::uint32_t m = 0; m < meshes; ++m) {
    const std::uint32_t mesh = ModelMesh(image, m);
    const std::uint32_t first = image.batches + kModelBatchSize * batches * m;
    poker.U32(mesh + 4, batches == 0 ? 0 : first);
    poker.U32(mesh + 8, batches == 0 ? 0 : first + kModelBatchSize * batches);
    for (std::uint32_t b = 0; b < batches; ++b) {
      const std::uint32_t batch = first + kModelBatchSize * b;
      poker.U32(batch, image.material);
      poker.U32(batch + 60, 32);
      poker.U32(batch + 72, image.declaration_container);
      poker.U32(batch + 76, image.declaration_node);
      poker.U32(batch + 140, 36);
    }
  }
  poker.U32(instance, image.container);
  poker.U32(instance + 4, image.model_node);
  poker.U32(instance + 8, 0);
  poker.U32(instance + 12, 0);
  return image;
}

// Model node tables.
inline constexpr std::uint32_t kModelNodeSize = 304;

inline void WriteModelNodeHeader(const GuestPoker& poker, std::uint32_t header, std::uint32_t nodes,
                                 std::uint32_t roots, std::uint32_t bone_table, std::uint32_t bones, bool offset_flag) {
  poker.Zero(header, 28);
  poker.U32(header, nodes);
  poker.U32(header + 8, roots);
  poker.U32(header + 12, bone_table);
  poker.U32(header + 20, bones);
  poker.U8(header + 24, offset_flag ? 1 : 0);
}

inline void WriteModelNode(const GuestPoker& poker, std::uint32_t node, std::uint32_t children,
                           std::uint32_t child_count, const std::array<float, 16>& local,
                           const std::array<float, 16>& offset) {
  poker.Zero(node, kModelNodeSize);
  poker.U32(node + 80, children);
  poker.U32(node + 88, child_count);
  poker.Matrix(node + 112, offset);
  poker.Matrix(node + 176, local);
}

// Mother-sphere records: +4 angle, +8 phase, +12 distance, +16 speed.
inline constexpr std::uint32_t kMotherSphereRecordSize = 20;

inline void WriteMotherSphereRecord(const GuestPoker& poker, std::uint32_t record, float angle, float phase,
                                    float distance, float speed) {
  poker.U32(record, 0);
  poker.F32(record + 4, angle);
  poker.F32(record + 8, phase);
  poker.F32(record + 12, distance);
  poker.F32(record + 16, speed);
}

// --- The demo title's render object: a tree (a class with one model and a
// pose vector) with one pose and a model of one mesh and one batch.
inline constexpr std::uint32_t kDemoRenderRecordsAddress = 0x82015000;
inline constexpr std::uint32_t kDemoRenderRecordsSize = 0x600;
inline constexpr std::uint32_t kDemoRenderObjectAddress = kDemoRenderRecordsAddress;
inline constexpr std::uint32_t kDemoRenderObjectClass = 0x820028F8;  // clTree
inline constexpr std::uint32_t kDemoRenderObjectModel = kDemoRenderObjectAddress + 0x1A0;
inline constexpr std::uint32_t kDemoRenderObjectPoses = kDemoRenderObjectAddress + 0x190;
inline constexpr std::uint32_t kDemoRenderPoseAddress = kDemoRenderRecordsAddress + 0x200;
inline constexpr std::uint32_t kDemoRenderModelStorage = kDemoRenderRecordsAddress + 0x300;

inline void WriteDemoRenderRecords(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoRenderRecordsAddress, kDemoRenderRecordsSize);
  WriteRenderObject(poker, kDemoRenderObjectAddress, kDemoRenderObjectClass, scene, 0x3F800000);
  WritePoseVector(poker, kDemoRenderObjectPoses, kDemoRenderPoseAddress, 1);
  poker.Matrix(kDemoRenderPoseAddress, kIdentityMatrix);
  WriteRenderModel(poker, kDemoRenderObjectModel, kDemoRenderModelStorage, 1, 1);
}

}  // namespace qel::demo
