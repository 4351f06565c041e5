/*
 * Lets tests run surface and geometry code without a graphics device and compare the outcome as
 * text. SurfaceBackend makes numbered objects, and its single LineRecorder turns the calls made
 * with them into lines. An object's name, given at creation, comes back in those lines and shows
 * which object a call reached. The names are read through unchecked casts, so the recorder must be
 * given objects made by this back end. Public fields let a test make creation fail, limit the
 * sample count or choose what a read-back returns.
 */
#pragma once

// A back end whose objects remember how they were made and whose recorder
// writes each call as one line, for the surface and geometry tests.

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "test_support/fake_render_backend.h"

namespace qel::native::testing {

class SurfaceTexture final : public NativeBackendTexture {
 public:
  SurfaceTexture(std::string texture_name, const NativeBackendTextureDesc& texture_desc)
      : name(std::move(texture_name)), desc(texture_desc) {}
  std::uint32_t Width() const override { return desc.width; }
  std::uint32_t Height() const override { return desc.height; }
  std::string name;
  NativeBackendTextureDesc desc;
  // Holds the bytes given at creation. UpdateTexture on the recorder only logs its bytes and does
  // not change these.
  std::vector<std::uint8_t> contents;
};

class SurfaceTarget final : public NativeBackendRenderTarget {
 public:
  SurfaceTarget(std::string target_name, const NativeBackendTextureDesc& target_desc)
      : name(std::move(target_name)), desc(target_desc) {
    // Only a sampled target has a texture; for others Texture() returns null. The texture of
    // target3 is named target3.texture, so a line tells reading it from drawing into it. The
    // member is used for the name because the parameter has been moved from.
    if (desc.sampled) texture = std::make_unique<SurfaceTexture>(name + ".texture", desc);
  }
  std::uint32_t Width() const override { return desc.width; }
  std::uint32_t Height() const override { return desc.height; }
  NativeBackendTexture* Texture() override { return texture.get(); }
  std::string name;
  NativeBackendTextureDesc desc;
  // Owned by the target, so a pointer from Texture() must not outlive it.
  std::unique_ptr<SurfaceTexture> texture;
};

class SurfaceBuffer final : public NativeBackendBuffer {
 public:
  // The size and the contents are independent: a buffer made with size 256 and no initial data
  // reports 256 and holds no bytes.
  SurfaceBuffer(std::string buffer_name, std::uint64_t buffer_size, NativeByteSpan initial)
      : name(std::move(buffer_name)), size(buffer_size), contents(initial.begin(), initial.end()) {}
  std::uint64_t Size() const override { return size; }
  std::string name;
  std::uint64_t size;
  std::vector<std::uint8_t> contents;
};

class SurfacePipeline final : public NativeBackendPipeline {
 public:
  bool UsesBlendFactor() const override { return false; }
  NativeBackendPipelineDesc desc;
  // Filled by CreatePipeline, which empties the layout in desc; read the elements here.
  std::vector<NativeBackendInputElement> layout;
};

// Null is allowed and gives "none", which stands for an empty slot.
inline std::string NameOf(const NativeBackendTexture* texture) {
  return texture ? static_cast<const SurfaceTexture*>(texture)->name : "none";
}
inline std::string NameOf(const NativeBackendRenderTarget* target) {
  return target ? static_cast<const SurfaceTarget*>(target)->name : "none";
}

// Adds lines in call order and does not clear them, so a test that looks at one step has to empty
// calls first. Calls whose arguments are dropped leave a bare word, which shows that they happened
// and when, but not with what.
class LineRecorder final : public NativeBackendRecorder {
 public:
  std::vector<std::string> calls;

  void SetPipeline(NativeBackendPipeline&) override { Log("pipeline"); }
  void SetConstantPatching(bool, std::uint32_t) override { Log("patching"); }
  void SetPatchHint(bool) override { Log("patch_hint"); }
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override {
    // Slot, name, stride and offset, for example "vertex_buffer 0 buffer1 16 0".
    Log("vertex_buffer ", slot, ' ', static_cast<SurfaceBuffer&>(buffer).name, ' ', stride, ' ', offset);
  }
  void SetIndexBuffer(NativeBackendBuffer&, bool, std::uint32_t) override { Log("index_buffer"); }
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override {
    // The span does not own its bytes, so they are copied. Each call replaces the last copy, while
    // the line gives only the length: 48 bytes of stride 16 in slot 0 read "transient 0 48 16".
    transient.assign(bytes.begin(), bytes.end());
    Log("transient ", slot, ' ', bytes.size(), ' ', stride);
  }
  void SetTopology(NativeBackendTopology topology) override { Log("topology ", static_cast<int>(topology)); }
  void SetBlendFactor(float, float, float, float) override { Log("blend_factor"); }
  void SetConstants(NativeShaderStage, std::uint32_t, NativeByteSpan) override { Log("constants"); }
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override {
    Log("texture ", static_cast<int>(stage), ' ', slot, ' ', NameOf(texture));
  }
  void SetSamplers(NativeShaderStage, std::uint32_t, NativeBackendSampler*) override { Log("sampler"); }
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                        NativeBackendRenderTarget* depth) override {
    // Only the first colour target is named, so further ones do not show. A depth-only pass reads
    // like "targets none target2".
    Log("targets ", colors.empty() ? "none" : NameOf(colors[0]), ' ', NameOf(depth));
  }
  void SetViewport(const NativeBackendViewport& v) override {
    Log("viewport ", v.x, ' ', v.y, ' ', v.width, ' ', v.height, ' ', v.min_depth, ' ', v.max_depth);
  }
  void SetScissor(const NativeBackendScissor& s, bool enabled) override {
    // The flag prints as 1 or 0.
    Log("scissor ", s.left, ' ', s.top, ' ', s.right, ' ', s.bottom, ' ', enabled);
  }
  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& c) override {
    Log("clear ", NameOf(&target), ' ', c[0], ' ', c[1], ' ', c[2], ' ', c[3]);
  }
  void ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil, float depth,
                         std::uint8_t stencil) override {
    // The stencil is a byte and would print as a character, so it is widened to int first.
    Log("clear_depth ", NameOf(&target), ' ', clear_depth, ' ', clear_stencil, ' ', depth, ' ', int{stencil});
  }
  void Draw(std::uint32_t count, std::uint32_t first) override { Log("draw ", count, ' ', first); }
  void DrawIndexed(std::uint32_t, std::uint32_t, std::int32_t) override { Log("draw_indexed"); }
  void DrawIndexedInstanced(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {
    Log("draw_instanced");
  }
  void CopyTexture(NativeBackendTexture&, NativeBackendTexture&) override { Log("copy"); }
  void ReleaseTexture(NativeBackendTexture&) override { Log("release"); }
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override {
    Log("resolve_target ", NameOf(&destination), ' ', NameOf(&source));
  }
  // Uses another word than ResolveTarget, so a test can see which of the two was called.
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override {
    Log("resolve ", NameOf(&destination), ' ', NameOf(&source));
  }
  void UpdateBuffer(NativeBackendBuffer&, std::uint32_t, NativeByteSpan) override { Log("update_buffer"); }
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) override {
    std::ostringstream hex;
    // Each byte brings its own leading space and has no leading zero: 0x0A and 0xFF add " a ff",
    // and an empty update ends at the name.
    for (const std::uint8_t byte : bytes) hex << ' ' << std::hex << int{byte};
    Log("update_texture ", NameOf(&texture), hex.str());
  }
  void BeginQuery(NativeBackendQuery&) override { Log("begin_query"); }
  void EndQuery(NativeBackendQuery&) override { Log("end_query"); }
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override { Log("timestamp"); }
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override { Log("timestamps"); }
  void PushState() override { Log("push"); }
  void PopState() override { Log("pop"); }
  void RestoreAfterRawPass() override { Log("restore"); }

  std::vector<std::uint8_t> transient;

 private:
  // Writes the parts one after another with nothing between them, so callers pass the spaces
  // themselves. The new stream starts with default formatting, in which a float of 1 prints as "1"
  // and one half as "0.5".
  template <typename... Parts>
  void Log(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    calls.push_back(text.str());
  }
};

class SurfaceBackend final : public FakeRenderBackend {
 public:
  SurfaceBackend() : FakeRenderBackend("surfaces") {}

  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override {
    // Returns before the counter moves, so a refused buffer uses up no number.
    if (fail_buffers) return nullptr;
    return std::make_unique<SurfaceBuffer>("buffer" + std::to_string(++made), desc.size, initial);
  }
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override {
    texture_descs.push_back(desc);
    auto texture = std::make_unique<SurfaceTexture>("texture" + std::to_string(++made), desc);
    texture->contents.assign(initial.begin(), initial.end());
    return texture;
  }
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override {
    target_descs.push_back(desc);
    // The description is stored first, so refused requests count too. With a limit of 1 the first
    // target is made, the second gives 2 > 1 and returns null, and so does every later one. A
    // limit of 0 refuses from the start, and a negative one never does.
    if (fail_targets_after >= 0 && static_cast<int>(target_descs.size()) > fail_targets_after) return nullptr;
    return std::make_unique<SurfaceTarget>("target" + std::to_string(++made), desc);
  }
  // Compares the count alone, whatever the first argument is: with the default limit 4 passes and
  // 8 does not.
  bool SupportsSampleCount(std::uint32_t, std::uint32_t count) override { return count <= max_samples; }
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override {
    auto pipeline = std::make_unique<SurfacePipeline>();
    pipeline->desc = desc;
    // The layout and both shaders are copied into storage kept here, and their fields in the
    // stored desc are emptied. Tests must read layout and pipeline_bytecode instead.
    pipeline->layout.assign(desc.input_layout.begin(), desc.input_layout.end());
    pipeline->desc.input_layout = {};
    // Each pipeline adds two entries, vertex then pixel, so pipeline n has them at 2n and 2n + 1;
    // the second pipeline made uses 2 and 3.
    pipeline_bytecode.push_back({desc.vertex_shader.begin(), desc.vertex_shader.end()});
    pipeline_bytecode.push_back({desc.pixel_shader.begin(), desc.pixel_shader.end()});
    pipeline->desc.vertex_shader = {};
    pipeline->desc.pixel_shader = {};
    pipelines.push_back(std::move(pipeline));
    // The back end keeps ownership. The pointer stays valid as the deque grows, because only the
    // owning pointers are stored in it.
    return pipelines.back().get();
  }
  // Every index gives the same recorder, so all lines land in one list.
  NativeBackendRecorder& Recorder(std::uint32_t) override { return recorder; }
  std::uint32_t RecorderCount() const override { return 1; }
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget&) override { return read_back; }
  std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture&) override { return read_back; }

  LineRecorder recorder;
  std::uint32_t max_samples = 4;
  int fail_targets_after = -1;
  bool fail_buffers = false;
  // Shared by buffers, textures and targets: a buffer made first is buffer1 and a texture made
  // next is texture2. Pipelines do not count.
  int made = 0;
  std::vector<NativeBackendTextureDesc> texture_descs;
  std::vector<NativeBackendTextureDesc> target_descs;
  std::deque<std::unique_ptr<SurfacePipeline>> pipelines;
  std::vector<std::vector<std::uint8_t>> pipeline_bytecode;
  // Set by the test; both read functions return a copy of it, whatever object they are asked
  // about.
  std::vector<std::uint8_t> read_back;
};

// Returns the message of a std::exception thrown by the call, or "no error" if it returns
// normally. Anything else that is thrown passes on to the caller.
template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace qel::native::testing
