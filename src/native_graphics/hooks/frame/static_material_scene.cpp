#include "native_graphics/hooks/frame/static_material_scene.h"

#include <stdexcept>

#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"

namespace qel::native {

StaticGroupMaterialPtr NativeStaticMaterialScene::FindPublishedMaterial(std::uint32_t group,
                                                                        std::uint64_t identity) const {
  const auto found = groups_published_.find(group);
  if (found == groups_published_.end() || found->second.identity != identity) return nullptr;
  // The store may have dropped it (a prune of groups that left the sources).
  const NativeRetainedSceneStore* store = parts_.existing_store();
  const auto published = store ? FindPublishedNativeSceneGroupMaterial(*store, group, identity) : nullptr;
  return published && published->program == found->second.program ? found->second.material : nullptr;
}

void NativeStaticMaterialScene::PublishMaterial(std::uint32_t group, std::uint64_t identity,
                                                StaticGroupMaterialPtr material) {
  if (!material || !material->program) throw std::runtime_error("invalid native material program publication");
  auto& program = programs_[material->program.get()];
  const StaticMaterialProgram& from = *material->program;
  // A program made before its shaders were registered is made again once
  // they are, so that the pass can bind it.
  const bool lacks_code = program.second && !(program.second->vertex_main.HasBytecode() &&
                                               program.second->vertex_reversed.HasBytecode() &&
                                               program.second->pixel.HasBytecode());
  NativeSceneShaderReference vertex_main, vertex_reversed, pixel;
  if (parts_.shader && (!program.second || lacks_code)) {
    vertex_main = parts_.shader(from.description.vertex_shader, NativeShaderStage::Vertex, false);
    vertex_reversed = parts_.shader(from.description.vertex_shader, NativeShaderStage::Vertex, true);
    pixel = parts_.shader(from.description.pixel_shader, NativeShaderStage::Pixel, false);
  }
  const bool gains_code = vertex_main.HasBytecode() && vertex_reversed.HasBytecode() && pixel.HasBytecode();
  if (!program.second || (lacks_code && gains_code)) {
    auto made = std::make_shared<NativeSceneMaterialProgram>();
    made->backend = parts_.backend();
    if (made->backend.get() != from.backend) throw std::runtime_error("native material program backend mismatch");
    made->vertex_shader = from.description.vertex_shader;
    made->pixel_shader = from.description.pixel_shader;
    made->vertex_main = std::move(vertex_main);
    made->vertex_reversed = std::move(vertex_reversed);
    made->pixel = std::move(pixel);
    program = {material->program, std::move(made)};
  }
  std::vector<NativeMaterialConstantRecord> constants;
  constants.reserve(material->constants.size());
  for (const StaticMaterialConstant& constant : material->constants) {
    constants.push_back({constant.kind, constant.name, constant.bytes, 0,
                         NativeConstantRefreshedPerFrame(constant.kind, constant.name)});
  }
  PublishNativeSceneGroupMaterial(parts_.store(), group, identity, program.second, std::move(constants));
  groups_published_[group] = {identity, std::move(material), program.second};
  ++publications;
  ForgetUnusedPrograms();
}

void NativeStaticMaterialScene::WithdrawMaterial(std::uint32_t group) {
  groups_published_.erase(group);
  if (NativeRetainedSceneStore* store = parts_.existing_store();
      store != nullptr && store->group_materials.FindByKey(group) != nullptr) {
    store->group_materials.Erase(group);
  }
  ForgetUnusedPrograms();
}

std::size_t NativeStaticMaterialScene::PublishedMaterialCount() const {
  const NativeRetainedSceneStore* store = parts_.existing_store();
  return store == nullptr ? 0 : static_cast<std::size_t>(store->group_materials.size());
}

std::shared_ptr<const NativeSceneMaterialProgram> NativeStaticMaterialScene::SceneProgramOf(
    const StaticMaterialProgram* program) const {
  const auto found = programs_.find(program);
  return found == programs_.end() ? nullptr : found->second.second;
}

void NativeStaticMaterialScene::ForgetUnusedPrograms() {
  std::erase_if(programs_, [&](const auto& entry) {
    for (const auto& [group, published] : groups_published_) {
      if (published.material->program.get() == entry.first) return false;
    }
    return true;
  });
}

}  // namespace qel::native
