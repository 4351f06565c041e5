// The demo title's movie player. Its decoder (0x8242AF30) turns to the
// other buffer, locks the buffer's three planes through the device's lock
// routine (0x8213B5A0) and writes the frame's rows; the output post then
// binds the planes on pixel slots 0 to 2 with the middleware's movie
// shaders and draws one fan quad over the whole output through the
// immediate draw, with the depth test and blending off.

#include "demo_movie.h"

#include "demo_2d_state.h"
#include "demo_guest_calls.h"
#include "demo_material.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "guest_records_full_scene.h"
#include "guest_records_hud.h"
#include "guest_records_middleware.h"
#include "guest_records_movie.h"
#include "guest_records_presentation_binds.h"
#include "guest_records_resources.h"
#include "guest_records_ui_draws.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kOpaqueBlend = 0x00010001;
constexpr std::uint32_t kAllChannels = 0xF;

// Plane 0 keeps the full width and planes 1 and 2 take half of it, rounded down: a width of 640
// gives 640, 320 and 320, and a width of 5 would give 5, 2 and 2. Both the allocation and the
// decoder size their rows with this, so the two agree.
std::uint32_t PlaneWidth(std::uint32_t plane, std::uint32_t width) { return plane == 0 ? width : width / 2; }

// The row of plane `plane` at `y`, `columns` bytes from `row` on.
void WritePlaneRow(std::uint8_t* base, std::uint32_t plane, std::uint32_t y, std::uint32_t row,
                   std::uint32_t columns) {
  // Writes exactly `columns` bytes; any padding between the row's end and the pitch stays as it
  // was. Planes 0 and 2 vary along the row, while plane 1 holds one value for the whole row
  // because it depends on `y` alone.
  for (std::uint32_t x = 0; x < columns; ++x) {
    const std::uint8_t value = plane == 0 ? MovieLuma(x) : plane == 1 ? MovieBlue(y) : MovieRed(x);
    PPC_STORE_U8(row + x, value);
  }
}

// Fills the guest memory records that the declaration create, the constant uploads, the viewport
// and the draw take by address. It must run before the declaration is created, which is handed the
// list written here.
void WriteMovieRecords(std::uint8_t* base) {
  // Two float pairs from stream 0, at byte offsets 0 and 8, then the end element. The offsets must
  // match the vertices below, which store x, y and then u, v.
  BigEndianWriter list = GuestRecordWriter(base, kDemoMovieDeclarationListAddress, 3 * kDeclarationElementBytes);
  list.U16(0).U16(0).U32(kUtilityTwoFloats).U8(0).U8(0).U8(0).U8(0);
  list.U16(0).U16(8).U32(kUtilityTwoFloats).U8(0).U8(5).U8(0).U8(0);
  list.U16(kDeclarationEndStream).U16(0).U32(0).U8(0).U8(0).U8(0).U8(0);
  // Positions are device coordinates already: identity transform and
  // projection, no depth term, no shadow offset.
  GuestRecordWriter(base, kDemoMovieVertexRegistersAddress, 16 * kMovieVertexRegisters)
      .Bytes(GuestRegisterBytes({{1, 0, 0, 0},
                                 {0, 1, 0, 0},
                                 {0, 0, 1, 0},
                                 {0, 0, 0, 1},
                                 {1, 0, 0, 0},
                                 {0, 1, 0, 0},
                                 {0, 0, 0, 0},
                                 {0, 0, 0, 1},
                                 {0, 0, 0, 0},
                                 {0, 0, 0, 0}}));
  GuestRecordWriter(base, kDemoMoviePixelRegistersAddress, 16).Bytes(GuestRegisterBytes({{1, 1, 1, 1}}));
  // The corners go round from the top left, as a fan needs: its triangles are corners 0, 1, 2 and
  // 0, 2, 3. The v coordinate runs against y, so y = 1 at the top pairs with v = 0, the first row
  // of the planes.
  GuestRecordWriter(base, kDemoMovieVerticesAddress, kMovieVertexCount * kMovieVertexStride)
      .F32(-1).F32(1).F32(0).F32(0)
      .F32(1).F32(1).F32(1).F32(0)
      .F32(1).F32(-1).F32(1).F32(1)
      .F32(-1).F32(-1).F32(0).F32(1);
  GuestRecordWriter(base, kDemoMovieViewportAddress, 4 * kHudViewportWords)
      .U32(0)
      .U32(0)
      .U32(1280)
      .U32(720)
      .F32(0.0f)
      .F32(1.0f);
}

// A `texture` of 0 empties the slot. The call also takes a one-bit mask that moves down as the
// slot goes up: slot 0 gives bit 43, slot 2 gives bit 41. The shift needs the 64-bit one, since
// these bits lie above a 32-bit word.
void BindPlane(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t slot, std::uint32_t texture,
               std::uint32_t call) {
  ctx.r3.u64 = device;
  ctx.r4.u64 = slot;
  ctx.r5.u64 = texture;
  ctx.r6.u64 = std::uint64_t{1} << (43 - slot);
  PPC_CALL_GUEST(kGuestTextureSetter, call);
}

// The six planes and the decoder's frame size, at the first movie frame.
bool OpenMovie(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t owner = kDemoMovieOwnerAddress;
  // A nonzero width doubles as the mark that the movie is open, so later frames return here
  // without allocating again.
  if (PPC_LOAD_U32(owner + kMovieOwnerWidthOffset) != 0) return true;
  for (std::uint32_t buffer = 0; buffer < 2; ++buffer) {
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      const std::uint32_t columns = PlaneWidth(plane, kMovieWidth);
      const std::uint32_t rows = plane == 0 ? kMovieHeight : kMovieHeight / 2;
      ctx.r3.u64 = columns;
      ctx.r4.u64 = rows;
      ctx.r5.u64 = 1;
      ctx.r6.u64 = 1;
      ctx.r7.u64 = 0;
      ctx.r8.u64 = kMoviePlaneFormat;
      ctx.r9.u64 = 0;
      ctx.r10.u64 = 3;
      // Each of the six calls gets its own return address, from +0 for buffer 0, plane 0 to +20
      // for buffer 1, plane 2. That stays below the +0x40 where DemoPlayMovie's own calls begin.
      PPC_CALL_GUEST(kGuestAllocateTexture, kDemoMovieCallsReturn + 4 * (3 * buffer + plane));
      if (ctx.r3.u32 == 0) return false;
      PPC_STORE_U32(MovieOwnerTexture(plane, buffer), ctx.r3.u32);
    }
  }
  // The decoder flips this index before it writes, so starting at 1 sends the first frame to
  // buffer 0.
  PPC_STORE_U32(owner + kMovieOwnerBufferOffset, 1);
  PPC_STORE_U32(owner + kMovieOwnerHeightOffset, kMovieHeight);
  // Stored last, after all six textures are in place, because the width is what marks the movie as
  // open.
  PPC_STORE_U32(owner + kMovieOwnerWidthOffset, kMovieWidth);
  return true;
}

}  // namespace

// Texture lock: r3 = texture, r4 = level, r5 = the locked-rectangle
// record, r6 = the rectangle (0: all of it). Only level 0 of a linear
// texture has rows; answers 0 and the pitch and the first row in r5.
PPC_FUNC_IMPL(sub_8213B5A0) {
  const std::uint32_t texture = ctx.r3.u32;
  const std::uint32_t texels = PPC_LOAD_U32(texture + kMoviePlaneTexelsOffset);
  // A refused lock still writes the record, with pitch and address 0, so the caller cannot pick up
  // the values of an earlier lock.
  if (ctx.r4.u32 != 0 || texels == 0) {
    PPC_STORE_U32(ctx.r5.u32, 0);
    PPC_STORE_U32(ctx.r5.u32 + 4, 0);
    ctx.r3.u64 = kMovieLockFailed;
    return;
  }
  PPC_STORE_U32(ctx.r5.u32, PPC_LOAD_U32(texture + kMoviePlanePitchOffset));
  PPC_STORE_U32(ctx.r5.u32 + 4, texels);
  ctx.r3.u64 = 0;
}

// Movie frame decode: r3 = the decoder. Decodes into the other buffer;
// answers 0, or a failure when a plane does not lock.
PPC_FUNC_IMPL(sub_8242AF30) {
  // Kept in a local because r3 is reused for the arguments and the result of each lock.
  const std::uint32_t owner = ctx.r3.u32;
  EnterFrame(ctx, base, 0x70);
  // The exclusive or turns 0 into 1 and 1 into 0. The new index is stored before any plane is
  // written and stays flipped if a lock fails.
  const std::uint32_t buffer = PPC_LOAD_U32(owner + kMovieOwnerBufferOffset) ^ 1;
  PPC_STORE_U32(owner + kMovieOwnerBufferOffset, buffer);
  const std::uint32_t width = PPC_LOAD_U32(owner + kMovieOwnerWidthOffset);
  const std::uint32_t height = PPC_LOAD_U32(owner + kMovieOwnerHeightOffset);
  std::uint32_t status = 0;
  for (std::uint32_t plane = 0; plane < 3 && status == 0; ++plane) {
    // The textures lie in pairs by plane, one word per buffer: plane 2 of buffer 1 is at 8 * 2 + 4
    // * 1 = 20 bytes. This must stay in step with MovieOwnerTexture, through which OpenMovie
    // stores them.
    ctx.r3.u64 = PPC_LOAD_U32(owner + kMovieOwnerTexturesOffset + 8 * plane + 4 * buffer);
    ctx.r4.u64 = 0;
    ctx.r5.u64 = kDemoMovieLockAddress;
    ctx.r6.u64 = 0;
    ctx.r7.u64 = 0;
    PPC_CALL_GUEST(kGuestTextureLock, 0x8242AF80 + 8 * plane);
    status = ctx.r3.u32;
    if (status != 0) break;
    // All three planes share one lock record, so the pitch and first row have to be read before
    // the next plane is locked.
    const std::uint32_t pitch = PPC_LOAD_U32(kDemoMovieLockAddress);
    const std::uint32_t first = PPC_LOAD_U32(kDemoMovieLockAddress + 4);
    const std::uint32_t rows = plane == 0 ? height : height / 2;
    // Rows are stepped by the pitch, not the width, since the texture's rows may be longer than
    // the bytes written.
    for (std::uint32_t y = 0; y < rows; ++y) WritePlaneRow(base, plane, y, first + y * pitch, PlaneWidth(plane, width));
  }
  // Counts only frames whose three planes were all written.
  if (status == 0) AddToU32(base, owner + kMovieOwnerDecodedOffset, 1);
  LeaveFrame(ctx, base, 0x70);
  ctx.r3.u64 = status;
}

namespace qel::demo {

// Hands out texture records from a fixed array in order, with the count of those made as the next
// index. The full pool is checked first, so no device memory is taken for a texture that has no
// record.
std::uint32_t DemoAllocateMoviePlane(PPCContext& ctx, std::uint8_t* base, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint32_t made = PPC_LOAD_U32(kDemoMoviePlanesMadeAddress);
  if (made >= kMoviePlaneTextureCount) return 0;
  const std::uint32_t pitch = MoviePlanePitch(width);
  EnterFrame(ctx, base, 0x60);
  // Widened before the multiplication, so the byte size is computed in 64 bits.
  ctx.r3.u64 = std::uint64_t{pitch} * height;
  ctx.r4.u64 = kMovieDeviceMemoryAttributes;
  PPC_CALL_GUEST(kGuestMovieDeviceMemoryAllocate, 0x8213B7A0);
  const std::uint32_t texels = ctx.r3.u32;
  LeaveFrame(ctx, base, 0x60);
  if (texels == 0) return 0;
  const std::uint32_t texture = kDemoMoviePlaneTexturesAddress + kMoviePlaneTextureSize * made;
  for (std::uint32_t at = 0; at < kMoviePlaneTextureSize; at += 4) PPC_STORE_U32(texture + at, 0);
  PPC_STORE_U32(texture + kMoviePlaneWidthOffset, width);
  PPC_STORE_U32(texture + kMoviePlaneHeightOffset, height);
  PPC_STORE_U32(texture + kMoviePlanePitchOffset, pitch);
  PPC_STORE_U32(texture + kMoviePlaneTexelsOffset, texels);
  // Raised only once the record is complete; a failed memory allocation returns earlier and uses
  // up no record.
  PPC_STORE_U32(kDemoMoviePlanesMadeAddress, made + 1);
  return texture;
}

void DemoPlayMovie(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t record = PPC_LOAD_U32(kDemoSceneManagerAddress + kSceneFrameRecordOffset);
  if (device == 0 || record == 0 || !MovieFrame(PPC_LOAD_U32(record + kFrameNumberOffset))) return;
  const std::uint32_t vertex_shader = PPC_LOAD_U32(kDemoMiddlewareHandlesAddress + 4 * kMovieVertexShaderHandleIndex);
  const std::uint32_t pixel_shader = PPC_LOAD_U32(kDemoMiddlewareHandlesAddress + 4 * kMoviePixelShaderHandleIndex);
  if (vertex_shader == 0 || pixel_shader == 0) return;
  // The guest calls below are given return addresses of their own, so the caller's link register
  // is put back on each way out after them.
  const std::uint64_t return_address = ctx.lr;
  const std::uint32_t call = kDemoMovieCallsReturn + 0x40;
  // Zero means no declaration has been made yet. The handle is kept in guest memory, so later
  // movie frames skip both the records and the creation.
  if (PPC_LOAD_U32(kDemoMovieDeclarationWordAddress) == 0) {
    WriteMovieRecords(base);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kDemoMovieDeclarationListAddress;
    PPC_CALL_GUEST(kGuestDeclarationCreate, call);
    PPC_STORE_U32(kDemoMovieDeclarationWordAddress, ctx.r3.u32);
  }
  const std::uint32_t declaration = PPC_LOAD_U32(kDemoMovieDeclarationWordAddress);
  if (declaration == 0 || !OpenMovie(ctx, base)) {
    ctx.lr = return_address;
    return;
  }
  // Decoding comes before any device state is changed, so a failed frame can leave at once with
  // nothing to restore.
  ctx.r3.u64 = kDemoMovieOwnerAddress;
  PPC_CALL_GUEST(kGuestMovieDecode, call + 4);
  if (ctx.r3.u32 != 0) {
    ctx.lr = return_address;
    return;
  }
  // Read after the decode, which has just flipped it, so the quad shows the buffer written this
  // frame.
  const std::uint32_t buffer = PPC_LOAD_U32(kDemoMovieOwnerAddress + kMovieOwnerBufferOffset);

  const Demo2dState state =
      SetDemo2dState(ctx, base, device, kDemoMovieSavedViewportAddress, kDemoMovieViewportAddress, kOpaqueBlend,
                     kAllChannels, {call + 8, call + 12, call + 16, call + 20, call + 24});
  SetDeviceWord(ctx, base, kGuestHudDeclarationSetter, device, declaration, call + 28);
  SetDeviceWord(ctx, base, kGuestHudVertexShaderSetter, device, vertex_shader, call + 32);
  SetDeviceWord(ctx, base, kGuestHudPixelShaderSetter, device, pixel_shader, call + 36);
  for (std::uint32_t plane = 0; plane < 3; ++plane) {
    BindPlane(ctx, base, device, plane, PPC_LOAD_U32(MovieOwnerTexture(plane, buffer)), call + 40 + 4 * plane);
  }
  UploadDemoConstants(ctx, base, device, kGuestHudVertexUpload, call + 52, 0, kDemoMovieVertexRegistersAddress,
                      kMovieVertexRegisters);
  UploadDemoConstants(ctx, base, device, kGuestHudPixelUpload, call + 56, 0, kDemoMoviePixelRegistersAddress, 1);
  DrawImmediate(ctx, base, device, kMovieTriangleFan, kMovieVertexCount, kDemoMovieVerticesAddress, kMovieVertexStride,
                call + 60);
  // The planes leave their slots; the scene's state comes back.
  for (std::uint32_t plane = 0; plane < 3; ++plane) BindPlane(ctx, base, device, plane, 0, call + 64 + 4 * plane);
  // Takes the state that SetDemo2dState returned, so it must follow the draw. Its return
  // addresses, +76 to +92, follow on from the unbinding calls at +64 to +72 and are listed from
  // the highest down.
  RestoreDemo2dState(ctx, base, state, {call + 92, call + 88, call + 84, call + 80, call + 76});
  ctx.lr = return_address;
}

}  // namespace qel::demo
