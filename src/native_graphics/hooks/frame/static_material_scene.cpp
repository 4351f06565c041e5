/*
 * Answers the preload's lookups through the callbacks in parts_ and turns its group materials into
 * entries of the retained scene store. Shader and parameter lookups hand out cached wrappers,
 * remade when the registered object behind them changes. Publishing finds or builds a scene
 * program, lets a matching model pass material take its place, converts the constants, passes the
 * result to the store and then records it in groups_published_. That map and the store must agree
 * before a published material is handed back, and the map also decides which entries of programs_
 * stay.
 */
#include "native_graphics/hooks/frame/static_material_scene.h"

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_publication.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// A registered binding set as the preload asks it.
class RegisteredBindings final : public StaticMaterialBindings {
 public:
  explicit RegisteredBindings(const ShaderBindings& bindings) : bindings_(bindings) {}
  std::uint64_t FindConstant(const std::string& name) const override { return bindings_.FindConstant(name); }
  bool ResolvesTexture(const std::string& name) const override {
    // A slot of either kind is enough, so a name with only a sampler slot resolves, while a name
    // with neither gives false.
    const ShaderBindings::ResourceHandle handle = bindings_.ConstantCursor(name);
    return handle.texture_slot.has_value() || handle.sampler_slot.has_value();
  }

 private:
  // Held by reference, not copied: the registered set has to outlive the calls made through this
  // wrapper.
  const ShaderBindings& bindings_;
};

}  // namespace

std::optional<std::uint32_t> NativeStaticMaterialScene::FindGroupMaterial(std::uint32_t group) const {
  const auto found = group_descriptors.find(group);
  if (found == group_descriptors.end()) return std::nullopt;
  return found->second;
}

const StaticMaterialShader* NativeStaticMaterialScene::FindShader(std::uint32_t address) const {
  const ShaderBindings* main = parts_.bindings ? parts_.bindings(address, false) : nullptr;
  if (main == nullptr) {
    // Drops the cached view with its reference to the vanished set. A pointer returned earlier for
    // this address is invalid from here on.
    registered_shaders_.erase(address);
    return nullptr;
  }
  const ShaderBindings* variant = parts_.bindings(address, true);
  RegisteredShaderView& view = registered_shaders_[address];
  // Equal addresses do not prove equal sets, so the bytecode identities are compared too. The last
  // test catches a view that the map lookup has just created empty.
  if (view.main != main || view.variant != variant || view.main_code != main->BytecodeIdentity() ||
      view.variant_code != (variant ? variant->BytecodeIdentity() : nullptr) || !view.shader.bindings) {
    // The trailing empty braces also clear the old wrappers, so variant bindings do not linger
    // when the shader no longer has a variant.
    view = {main, variant, main->BytecodeIdentity(), variant ? variant->BytecodeIdentity() : nullptr, {}};
    view.shader.bindings = std::make_shared<const RegisteredBindings>(*main);
    if (variant != nullptr) view.shader.variant_bindings = std::make_shared<const RegisteredBindings>(*variant);
  }
  return &view.shader;
}

StaticMaterialParametersPtr NativeStaticMaterialScene::FindParameters(std::uint32_t material) const {
  const std::shared_ptr<const NativeMaterialParameters::Groups> groups =
      parts_.parameters ? parts_.parameters(material) : nullptr;
  if (!groups) {
    published_parameters_.erase(material);
    return nullptr;
  }
  // The same object while the publication stands, so the preload's state
  // compares equal.
  StaticMaterialParametersPtr& cached = published_parameters_[material];
  // Compares the groups by object, not content: a republication with equal values still yields a
  // new wrapper. Holders of the former one keep it alive by sharing it.
  if (!cached || cached->groups != groups) {
    cached = std::make_shared<const StaticMaterialParameters>(StaticMaterialParameters{material, groups});
  }
  return cached;
}

std::shared_ptr<const void> NativeStaticMaterialScene::FindReadyTexture(std::uint32_t address) const {
  if (!parts_.texture) return nullptr;
  return parts_.texture(address);
}

bool NativeStaticMaterialScene::CanActivate(const StaticGroupMaterial& material,
                                            const StaticMaterialParametersPtr& wanted) const {
  if (!wanted || !wanted->groups) return false;
  // Republished groups (a new object, even with equal content) rebuild.
  if (!material.program || material.program->backend != CurrentBackend() || !parts_.parameters ||
      parts_.parameters(wanted->material) != wanted->groups) {
    return false;
  }
  const StaticMaterialProgram& program = *material.program;
  // The two lists are parallel, so their sizes must match before the loop indexes both with i.
  if (program.textures.size() != program.description.textures.size()) return false;
  for (std::size_t i = 0; i < program.textures.size(); ++i) {
    const std::uint32_t texture = program.description.textures[i].texture;
    // Address 0 means no texture and is skipped. Otherwise the very object the program was built
    // with must still be the ready one; another texture now at the same address fails the test.
    if (texture != 0 && FindReadyTexture(texture) != program.textures[i]) return false;
  }
  return true;
}

StaticGroupMaterialPtr NativeStaticMaterialScene::FindPublishedMaterial(std::uint32_t group,
                                                                        std::uint64_t identity) const {
  const auto found = groups_published_.find(group);
  if (found == groups_published_.end() || found->second.identity != identity) return nullptr;
  // The store may have dropped it (a prune of groups that left the sources).
  const NativeRetainedSceneStore* store = ExistingStore();
  const auto published = store ? FindPublishedNativeSceneGroupMaterial(*store, group, identity) : nullptr;
  // The program compared is the one handed to the store, which may come from a model pass. What is
  // returned is the preload's own material, so the caller can compare its constants.
  return published && published->program == found->second.program ? found->second.material : nullptr;
}

void NativeStaticMaterialScene::PublishMaterial(std::uint32_t group, std::uint64_t identity,
                                                StaticGroupMaterialPtr material) {
  if (!material || !material->program) throw std::runtime_error("invalid native material program publication");
  // Keyed by raw address. The entry also shares ownership of the program, so that address cannot
  // be reused by another program while the entry exists.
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
  // All three shaders are needed. With two of three found on a retry, the existing scene program
  // stays and the next publication asks again.
  const bool gains_code = vertex_main.HasBytecode() && vertex_reversed.HasBytecode() && pixel.HasBytecode();
  // The first publication makes a program even without code; later only a complete set replaces
  // it. Other groups sharing the material keep the earlier scene program until they are published
  // again.
  if (!program.second || (lacks_code && gains_code)) {
    auto made = std::make_shared<NativeSceneMaterialProgram>();
    made->backend = parts_.backend ? parts_.backend() : nullptr;
    if (made->backend.get() != from.backend) throw std::runtime_error("native material program backend mismatch");
    made->vertex_shader = from.description.vertex_shader;
    made->pixel_shader = from.description.pixel_shader;
    made->vertex_main = std::move(vertex_main);
    made->vertex_reversed = std::move(vertex_reversed);
    made->pixel = std::move(pixel);
    // The vertex registers the guest's instance setup may overwrite, such
    // as the world a published instance supplies.
    for (const StaticMaterialDescription::VertexRange& range : from.description.vertex_ranges) {
      made->vertex_parameters.push_back({range.name, range.first, range.count});
    }
    program = {material->program, std::move(made)};
  }
  // Null here means the preload's own program and no extra values are published.
  const std::shared_ptr<const NativeSceneGroupMaterial> pass = ModelPassMaterial(group, from);
  std::shared_ptr<const NativeSceneMaterialProgram> published = pass ? pass->program : program.second;
  std::vector<NativeMaterialConstantRecord> constants;
  constants.reserve(material->constants.size());
  for (const StaticMaterialConstant& constant : material->constants) {
    constants.push_back({constant.kind, constant.name, constant.bytes, 0,
                         NativeConstantRefreshedPerFrame(constant.kind, constant.name)});
  }
  if (!parts_.store) throw std::runtime_error("native scene materials have no retained scene");
  // Comes before the groups_published_ update, so a throw leaves the group's former record in
  // place. The program is passed without a move because the record below still needs it.
  PublishNativeSceneGroupMaterial(parts_.store(), group, identity, published, std::move(constants),
                                  pass ? pass->values : std::vector<NativeMaterialConstantValue>{});
  groups_published_[group] = {identity, std::move(material), std::move(published)};
  ++publications;
  if (pass) {
    const std::uint64_t count = ++model_pass_publications;
    // Limits the log to publications 1 to 4 and then 1000, 2000 and so on.
    if (count < 5 || count % 1000 == 0) {
      kuv::GetLogger("core")->info(
          "Native scene group material from the model passes: group={:#x} material={:#x} constants={} "
          "textures={} states={} samplers={} (publications {})",
          group, pass->address, pass->values.size(), pass->program->texture_entries.size(),
          pass->program->state_overrides.size(), pass->program->samplers.size(), count);
    }
  }
  // Must follow the groups_published_ update: before it, a newly made program has no group using
  // it and would be dropped. The program reference taken above may dangle afterwards.
  ForgetUnusedPrograms();
}

std::shared_ptr<const NativeSceneGroupMaterial> NativeStaticMaterialScene::ModelPassMaterial(
    std::uint32_t group, const StaticMaterialProgram& from) const {
  if (!parts_.model_pass || reader_ == nullptr) return nullptr;
  const std::optional<std::uint32_t> material = FindGroupMaterial(group);
  if (!material || *material == 0) return nullptr;
  std::shared_ptr<const NativeSceneGroupMaterial> answer = parts_.model_pass(*reader_, group, *material);
  if (!answer || !answer->program) return nullptr;
  const NativeSceneMaterialProgram& program = *answer->program;
  const bool same_pair =
      program.vertex_shader == from.description.vertex_shader && program.pixel_shader == from.description.pixel_shader;
  const bool has_code =
      program.vertex_main.HasBytecode() && program.vertex_reversed.HasBytecode() && program.pixel.HasBytecode();
  // CanActivate judges the group by the preload's program, so a substitute must share its backend
  // and shader pair, and must have code to bind.
  if (program.backend.get() != from.backend || !same_pair || !has_code) return nullptr;
  return answer;
}

// Forgets the local record even when no store exists, then sweeps, since this group may have been
// the last user of its program.
void NativeStaticMaterialScene::WithdrawMaterial(std::uint32_t group) {
  groups_published_.erase(group);
  if (NativeRetainedSceneStore* store = ExistingStore();
      store != nullptr && store->group_materials.FindByKey(group) != nullptr) {
    store->group_materials.Erase(group);
  }
  ForgetUnusedPrograms();
}

std::size_t NativeStaticMaterialScene::PublishedMaterialCount() const {
  const NativeRetainedSceneStore* store = ExistingStore();
  // Counts the store's entries rather than groups_published_, which can still list groups the
  // store has pruned.
  return store == nullptr ? 0 : static_cast<std::size_t>(store->group_materials.size());
}

std::shared_ptr<const NativeSceneMaterialProgram> NativeStaticMaterialScene::SceneProgramOf(
    const StaticMaterialProgram* program) const {
  const auto found = programs_.find(program);
  return found == programs_.end() ? nullptr : found->second.second;
}

// Keeps a program while some group's material refers to it. If groups A and B share P and A moves
// to Q, P stays for B; withdrawing B then drops P. The material is never null here because
// PublishMaterial rejects null.
void NativeStaticMaterialScene::ForgetUnusedPrograms() {
  std::erase_if(programs_, [&](const auto& entry) {
    for (const auto& [group, published] : groups_published_) {
      if (published.material->program.get() == entry.first) return false;
    }
    return true;
  });
}

}  // namespace qel::native
