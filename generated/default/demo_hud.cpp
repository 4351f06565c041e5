// The demo title's HUD, drawn by its output post over the finished scene as
// the title's interface does: the XUI declaration and shaders bound through
// the device's setters with the depth and culling off, all four channels
// written, blending by alpha and a viewport of its own, the registers
// through the upload routines and the brush images through the texture
// setter, then one immediate draw per brush; last a line of text through
// the title's font record, its declaration, shaders and glyph atlas.

#include "demo_hud.h"
#include "demo_2d_state.h"
#include "demo_guest_calls.h"
#include "demo_material.h"
#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"
#include "guest_records_material.h"
#include "guest_records_middleware.h"
#include "guest_records_resources.h"
#include "guest_records_ui_draws.h"

namespace qel::demo {
namespace {

using Point = std::array<float, 2>;

// Two triangles over the rectangle.
std::vector<Point> Rectangle(float left, float top, float right, float bottom) {
  return {{left, top}, {right, top}, {left, bottom}, {right, top}, {right, bottom}, {left, bottom}};
}

void Put(std::uint8_t* base, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  GuestRecordWriter(base, address, bytes.size()).Bytes(bytes);
}

// c9..c11: the texture coordinate of canvas point p is
// ((x - left) / width, (y - top) / height).
std::vector<std::uint8_t> TextureRows(float left, float top, float width, float height) {
  return GuestRegisterBytes({{0, 0, 0, 0}, {1.0f / width, 0, 0, -left / width}, {0, 1.0f / height, 0, -top / height}});
}

// A one-level image: its fetch words (at +28) keep both level clamps at 0.
void WriteTextureRecord(std::uint8_t* base, std::uint32_t record, std::uint32_t data) {
  BigEndianWriter out = GuestRecordWriter(base, record, kHudTextureRecordSize);
  // The first word is the upload's mark.
  out.U32(0).U32(0).U32(0).Zeros(16);
  out.U32(0x00000002u).U32(data | 0x2u).U32(0x003F003Fu).U32(0).U32(0).U32((data + 0x4000u) & 0x1FFFFE00u);
  out.Zeros(kHudTextureRecordSize - 52);
}

void WriteHudRecords(std::uint8_t* base) {
  BigEndianWriter list = GuestRecordWriter(base, kDemoHudDeclarationListAddress, 2 * kDeclarationElementBytes);
  list.U16(0).U16(0).U32(kUtilityTwoFloats).U8(0).U8(0).U8(0).U8(0);
  list.U16(kDeclarationEndStream).U16(0).U32(0).U8(0).U8(0).U8(0).U8(0);
  BigEndianWriter font = GuestRecordWriter(base, kDemoHudFontDeclarationListAddress, 3 * kDeclarationElementBytes);
  font.U16(0).U16(0).U32(kUtilityTwoFloats).U8(0).U8(0).U8(0).U8(0);
  font.U16(0).U16(8).U32(kUtilityTwoFloats).U8(0).U8(5).U8(0).U8(0);
  font.U16(kDeclarationEndStream).U16(0).U32(0).U8(0).U8(0).U8(0).U8(0);
  // The whole output surface, depth 0 to 1 (the scene's is reversed). Its
  // projections are the surface's, as the title builds them: the canvas
  // of 1280 x 720 pixels then fills its top-left part when the surface is
  // larger.
  const std::uint32_t width = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerWidthField);
  const std::uint32_t height = PPC_LOAD_U32(kDemoSceneOwnerAddress + kSceneOwnerHeightField);
  GuestRecordWriter(base, kDemoHudViewportAddress, 4 * kHudViewportWords)
      .U32(0)
      .U32(0)
      .U32(width)
      .U32(height)
      .F32(0.0f)
      .F32(1.0f);
  const auto surface_width = static_cast<float>(width);
  const auto surface_height = static_cast<float>(height);
  Put(base, kDemoHudVertexRegistersAddress, XuiRegisterBlock(0.0f, surface_width, surface_height));
  Put(base, kDemoHudBiasRegisterAddress, XuiBiasRegister(0.0f));
  const auto colour = [](const float (&c)[4]) { return GuestRegister{c[0], c[1], c[2], c[3]}; };
  Put(base, kDemoHudPixelRegistersAddress, GuestRegisterBytes({colour(kHudBarColour), {1, 1, 1, 1}}));
  Put(base, kDemoHudFadePixelRegistersAddress, GuestRegisterBytes({colour(kHudFadeColour), {1, 1, 1, 1}}));
  Put(base, kDemoHudTexturedPixelRegistersAddress, GuestRegisterBytes({{0, 0, 0, 0}, {1, 1, 1, 1}}));
  Put(base, kDemoHudMaskPixelRegistersAddress, GuestRegisterBytes({{0, 0, 0, 0}, colour(kHudMaskColour)}));
  Put(base, kDemoHudVerticesAddress,
      GuestPoints(Rectangle(kHudBarLeft, kHudBarTop, kHudBarRight, kHudBarBottom), false));
  Put(base, kDemoHudFadeVerticesAddress, GuestPoints(Rectangle(0.0f, kHudFadeTop, 1280.0f, kHudFadeBottom), false));
  Put(base, kDemoHudTexturedVerticesAddress,
      GuestPoints(Rectangle(kHudTexturedLeft, kHudTexturedTop, kHudTexturedLeft + kHudTexturedSide,
                            kHudTexturedTop + kHudTexturedSide),
                  false));
  Put(base, kDemoHudMaskVerticesAddress,
      GuestPoints(Rectangle(kHudMaskLeft, kHudMaskTop, kHudMaskLeft + kHudMaskWidth, kHudMaskTop + kHudMaskHeight),
                  false));
  Put(base, kDemoHudTexturedRowsAddress,
      TextureRows(kHudTexturedLeft, kHudTexturedTop, kHudTexturedSide, kHudTexturedSide));
  Put(base, kDemoHudMaskRowsAddress, TextureRows(kHudMaskLeft, kHudMaskTop, kHudMaskWidth, kHudMaskHeight));
  Put(base, kDemoHudPlainRowsAddress, GuestRegisterBytes({{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}));
  // The text: each glyph a quad (top left, top right, bottom right, bottom
  // left) with its cell's texel coordinates.
  BigEndianWriter text = GuestRecordWriter(base, kDemoHudTextVerticesAddress, kHudTextVertexCount * kHudTextVertexStride);
  for (std::uint32_t glyph = 0; glyph < kHudTextGlyphs; ++glyph) {
    const float left = kHudTextLeft + kHudTextAdvance * static_cast<float>(glyph);
    const float right = left + kHudTextGlyphSize;
    const float bottom = kHudTextTop + kHudTextGlyphSize;
    const auto u0 = static_cast<float>((glyph % 2) * kHudGlyphSide);
    const auto u1 = u0 + static_cast<float>(kHudGlyphSide);
    const auto v1 = static_cast<float>(kHudGlyphSide);
    text.F32(left).F32(kHudTextTop).F32(u0).F32(0.0f);
    text.F32(right).F32(kHudTextTop).F32(u1).F32(0.0f);
    text.F32(right).F32(bottom).F32(u1).F32(v1);
    text.F32(left).F32(bottom).F32(u0).F32(v1);
  }
  Put(base, kDemoHudTextVertexRegistersAddress,
      GuestRegisterBytes({colour(kHudTextColour),
                          {1.0f / kHudAtlasWidth, 1.0f / kHudAtlasHeight, 0, 0},
                          {-1.0f, 1.0f, 0, 0},
                          {2.0f / surface_width, -2.0f / surface_height, 0, 0}}));
  // The glyphs' coverage is the atlas' alpha; no texel colour mixed in.
  Put(base, kDemoHudTextPixelRegistersAddress, GuestRegisterBytes({{0, 0, 0, 1}, {0, 0, 0, 0}}));
  WriteTextureRecord(base, kDemoHudBrushTextureAddress, kDemoHudBrushDdsAddress);
  WriteTextureRecord(base, kDemoHudAtlasTextureAddress, kDemoHudAtlasDdsAddress);
}

// The image's file through the title's texture import into `record`.
void ImportImage(PPCContext& ctx, std::uint8_t* base, std::uint32_t dds, const std::vector<std::uint8_t>& file,
                 std::uint32_t record, std::uint32_t call) {
  Put(base, dds, file);
  EnterFrame(ctx, base, 0xA0);
  PPC_STORE_U32(ctx.r1.u32 + 0x94, kDemoHudTextureVariableAddress);
  PPC_STORE_U32(ctx.r1.u32 + 0x98, record);
  ctx.r4.u64 = dds;
  ctx.r5.u64 = file.size();
  PPC_CALL_GUEST(kGuestHudTextureImport, call);
  LeaveFrame(ctx, base, 0xA0);
}

std::uint32_t CreateDeclaration(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t list,
                                std::uint32_t word, std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = list;
  PPC_CALL_GUEST(kGuestDeclarationCreate, call);
  PPC_STORE_U32(word, ctx.r3.u32);
  return ctx.r3.u32;
}

// The title's font keeps its declaration and shaders where its text
// renderer finds them.
void WriteFontRecord(std::uint8_t* base, std::uint32_t declaration, std::uint32_t vertex, std::uint32_t pixel) {
  GuestRecordWriter(base, kGuestFontRecordAddress, 12).U32(declaration).U32(vertex).U32(pixel);
  PPC_STORE_U32(kGuestFontSourcePointerAddress, kGuestFontSourceValue);
}

void BindSlot0(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t texture, std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = texture;
  ctx.r6.u64 = std::uint64_t{1} << 43;
  PPC_CALL_GUEST(kGuestHudTextureSetter, call);
}

struct Brush {
  std::uint32_t pixel_shader;
  std::uint32_t pixel_registers;
  std::uint32_t rows;
  std::uint32_t texture;
  std::uint32_t vertices;
};

}  // namespace

void DemoDrawHud(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const auto handle = [base](std::uint32_t index) { return PPC_LOAD_U32(kDemoMiddlewareHandlesAddress + 4 * index); };
  const std::uint32_t vertex_shader = handle(kHudVertexShaderHandleIndex);
  if (device == 0 || vertex_shader == 0 || handle(kHudSolidShaderHandleIndex) == 0) return;
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t call = kDemoHudCallsReturn;
  if (PPC_LOAD_U32(kDemoHudDeclarationWordAddress) == 0) {
    WriteHudRecords(base);
    CreateDeclaration(ctx, base, device, kDemoHudDeclarationListAddress, kDemoHudDeclarationWordAddress, call);
    const std::uint32_t font =
        CreateDeclaration(ctx, base, device, kDemoHudFontDeclarationListAddress, kDemoHudFontDeclarationWordAddress,
                          call + 56);
    const std::uint32_t font_vertex = handle(kHudFontVertexShaderHandleIndex);
    const std::uint32_t font_pixel = handle(kHudFontPixelShaderHandleIndex);
    if (font != 0 && font_vertex != 0 && font_pixel != 0) WriteFontRecord(base, font, font_vertex, font_pixel);
  }
  if (PPC_LOAD_U32(kDemoHudBrushTextureAddress) == 0) {
    ImportImage(ctx, base, kDemoHudBrushDdsAddress, BuildDdsImage(kHudBrushSide, kHudBrushSide, HudBrushTexel),
                kDemoHudBrushTextureAddress, call + 60);
    ImportImage(ctx, base, kDemoHudAtlasDdsAddress, BuildDdsImage(kHudAtlasWidth, kHudAtlasHeight, HudAtlasTexel),
                kDemoHudAtlasTextureAddress, call + 64);
  }
  const std::uint32_t declaration = PPC_LOAD_U32(kDemoHudDeclarationWordAddress);
  if (declaration == 0) {
    ctx.lr = return_address;
    return;
  }
  const Demo2dState state =
      SetDemo2dState(ctx, base, device, kDemoHudSavedViewportAddress, kDemoHudViewportAddress, kHudAlphaBlend,
                     kHudWriteEnables, {call + 40, call + 32, call + 48, call + 72, call + 68});
  const std::uint32_t slot0 = PPC_LOAD_U32(device + kDeviceBoundTexturesOffset);
  // The HUD sets its own sampling: what the frame's last draw left on
  // slot 0 differs with the road the frame's post took.
  for (std::uint32_t i = 0; i < kDemoHudSamplerWords.size(); ++i) {
    PPC_STORE_U32(kDemoHudSamplerWordsAddress + 4 * i, kDemoHudSamplerWords[i]);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = kDemoHudSamplerWordsAddress;
  PPC_CALL_GUEST(kGuestHudSamplerWords, call + 124);
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 4);
  SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, vertex_shader, call + 8);
  UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 16, 0, kDemoHudVertexRegistersAddress, 12);
  UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 20, 255, kDemoHudBiasRegisterAddress, 1);

  // Back to front: the fade, the bar, the textured and the alpha-mask brush.
  const Brush brushes[] = {
      {handle(kHudSolidShaderHandleIndex), kDemoHudFadePixelRegistersAddress, kDemoHudPlainRowsAddress, 0,
       kDemoHudFadeVerticesAddress},
      {handle(kHudSolidShaderHandleIndex), kDemoHudPixelRegistersAddress, kDemoHudPlainRowsAddress, 0,
       kDemoHudVerticesAddress},
      {handle(kHudTexturedShaderHandleIndex), kDemoHudTexturedPixelRegistersAddress, kDemoHudTexturedRowsAddress,
       kDemoHudBrushTextureAddress, kDemoHudTexturedVerticesAddress},
      {handle(kHudAlphaMaskShaderHandleIndex), kDemoHudMaskPixelRegistersAddress, kDemoHudMaskRowsAddress,
       kDemoHudAtlasTextureAddress, kDemoHudMaskVerticesAddress},
  };
  for (const Brush& brush : brushes) {
    if (brush.pixel_shader == 0) continue;
    SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, brush.pixel_shader, call + 12);
    UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 76, 9, brush.rows, 3);
    UploadDemoConstants(ctx, base, device, kGuestHudPixelUpload, call + 24, 0, brush.pixel_registers, 2);
    if (brush.texture != 0) BindSlot0(ctx, base, device, brush.texture, call + 80);
    DrawImmediate(ctx, base, device, kHudTriangleList, kHudVertexCount, brush.vertices, kHudVertexStride, call + 28);
  }

  // The text, as the title's text renderer draws a run: its font's
  // declaration and shaders, its colour and placement registers, the atlas.
  const std::uint32_t font_declaration = PPC_LOAD_U32(kGuestFontRecordAddress);
  if (font_declaration != 0) {
    SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, font_declaration, call + 84);
    SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, PPC_LOAD_U32(kGuestFontRecordAddress + 4), call + 88);
    SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, PPC_LOAD_U32(kGuestFontRecordAddress + 8), call + 92);
    UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 96, 1, kDemoHudTextVertexRegistersAddress,
                        4);
    UploadDemoConstants(ctx, base, device, kGuestHudPixelUpload, call + 100, 0, kDemoHudTextPixelRegistersAddress, 2);
    BindSlot0(ctx, base, device, kDemoHudAtlasTextureAddress, call + 104);
    DrawImmediate(ctx, base, device, kHudQuadList, kHudTextVertexCount, kDemoHudTextVerticesAddress,
                  kHudTextVertexStride, call + 108);
  }

  // The scene's words back.
  BindSlot0(ctx, base, device, slot0, call + 112);
  RestoreDemo2dState(ctx, base, state, {call + 44, call + 36, call + 52, call + 116, call + 120});
  ctx.lr = return_address;
}

void DemoReleaseHud(PPCContext& ctx, std::uint8_t* base) {
  const std::uint64_t return_address = ctx.lr;
  for (const std::uint32_t record : {kDemoHudBrushTextureAddress, kDemoHudAtlasTextureAddress}) {
    if (PPC_LOAD_U32(record) == 0) continue;
    ctx.r3.u64 = record;
    PPC_CALL_GUEST(kGuestHudReleaseResource, kDemoHudReleaseReturn);
  }
  ctx.lr = return_address;
}

}  // namespace qel::demo
