// The demo title's static world walk, as translated code: the world
// dispatch gathers the owner's own object list, traverses its tree and
// iterates its static groups; the gather stamps each object for the view,
// transforms its bounds centre into view space, culls it by distance and
// sphere, and sorts the rest into depth buckets. The second render object's
// draw walks the world once per pass and every 300 walks prints what the
// buckets hold: "Demo title: world walk N: bucketed=B stamped=S queued=Q".

#include <cmath>
#include <cstdint>
#include <string>

#include "demo_guest_calls.h"
#include "demo_world_walk.h"
#include "demo_scene_queue.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_walk_groups.h"
#include "guest_records_world_walk.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kGatherFrame = 0xA0;
constexpr std::uint32_t kTreeFrame = 0x140;
constexpr std::uint32_t kDispatchFrame = 0x70;
constexpr std::uint32_t kWalkFrame = 0x80;

float Fma(float a, float b, float c) {
  // The empty asm keeps each step's single-precision rounding, which GCC's
  // vectorized -O3 code otherwise skipped.
  float result = static_cast<float>(static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c));
  __asm__("" : "+x"(result));
  return result;
}
float F(std::uint8_t* base, std::uint32_t address) { return WalkFloat(base, address); }
void SetF(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(PPCHostAddress(base, address), value);
}

struct Centre {
  float x, y, z, w;
};

// The view-space centre, in the guest's operation order.
Centre Transform(std::uint8_t* base, std::uint32_t camera, std::uint32_t centre) {
  const std::uint32_t m = camera + 96;
  const float x = F(base, centre), y = F(base, centre + 4), z = F(base, centre + 8), w = F(base, centre + 12);
  const auto M = [&](int r, int c) { return F(base, m + 16 * r + 4 * c); };
  Centre t{};
  t.x = Fma(w, M(3, 0), Fma(y, M(1, 0), Fma(x, M(0, 0), z * M(2, 0))));
  t.y = Fma(x, M(0, 1), Fma(w, M(3, 1), Fma(y, M(1, 1), z * M(2, 1))));
  t.z = Fma(x, M(0, 2), Fma(w, M(3, 2), Fma(y, M(1, 2), z * M(2, 2))));
  t.w = Fma(x, M(0, 3), Fma(w, M(3, 3), Fma(y, M(1, 3), z * M(2, 3))));
  return t;
}

// 0 outside, 1 inside, 2 straddling.
std::uint32_t Sphere(std::uint8_t* base, std::uint32_t camera, const Centre& c, float r) {
  const std::uint32_t p = camera + 288;
  const float near_distance = F(base, camera + 384);
  const float far_distance = F(base, camera + 388);
  bool straddle = false;
  if (c.z < near_distance + r) {
    if (c.z < near_distance - r) return 0;
    straddle = true;
  }
  if (c.z > far_distance - r) {
    if (c.z > far_distance + r) return 0;
    straddle = true;
  }
  const float lanes[4] = {c.x, c.x, c.y, c.y};
  const std::uint32_t a[4] = {32, 48, 68, 84};
  const std::uint32_t zc[4] = {40, 56, 72, 88};
  for (int i = 0; i < 4; ++i) {
    const float s = Fma(lanes[i], F(base, p + a[i]), c.z * F(base, p + zc[i]));
    if (s > -r) {
      if (s > r) return 0;
      straddle = true;
    }
  }
  return straddle ? 2 : 1;
}

// The box's eight corners in view space against the bounds: 1 all inside,
// 0 all outside one bound, 2 otherwise.
std::uint32_t Corners(std::uint8_t* base, std::uint32_t planes, const float vx[8], const float vy[8],
                      const float vz[8]) {
  const float near_distance = F(base, planes + 96);
  const float far_distance = F(base, planes + 100);
  const float p0a = F(base, planes + 32), p0c = F(base, planes + 40);
  const float p1a = F(base, planes + 48), p1c = F(base, planes + 56);
  const float p2b = F(base, planes + 68), p2c = F(base, planes + 72);
  const float p3b = F(base, planes + 84), p3c = F(base, planes + 88);
  unsigned all_inside = 1;
  unsigned common = 0x3F;
  for (int i = 0; i < 8; ++i) {
    const unsigned before = vz[i] < near_distance;
    const unsigned past = vz[i] > far_distance;
    const unsigned e0 = Fma(p0a, vx[i], p0c * vz[i]) > 0.0f;
    const unsigned e1 = Fma(p1a, vx[i], p1c * vz[i]) > 0.0f;
    const unsigned e2 = Fma(p2b, vy[i], p2c * vz[i]) > 0.0f;
    const unsigned e3 = Fma(p3b, vy[i], p3c * vz[i]) > 0.0f;
    all_inside &= (before | past | e0 | e1 | e2 | e3) ^ 1u;
    common &= before | ((past & ~before & 1u) << 1) | (e0 << 2) | ((e1 & ~e0 & 1u) << 3) | (e2 << 4) |
              ((e3 & ~e2 & 1u) << 5);
  }
  if (all_inside) return 1;
  return common != 0 ? 0 : 2;
}

void LayOutObject(std::uint8_t* base, std::uint32_t index, std::uint32_t mode, float weight, float x, float z) {
  const std::uint32_t object = kWalkObjectsAddress + index * kWalkObjectSize;
  for (std::uint32_t offset = 0; offset < kWalkObjectSize; offset += 4) PPC_STORE_U32(object + offset, 0);
  PPC_STORE_U32(object, kWalkStateAddress);
  PPC_STORE_U32(object + kBucketObjectOwner, kWalkBucketsAddress);
  PPC_STORE_U32(object + kBucketObjectSortMode, mode);
  SetF(base, object + kBucketObjectWeight, weight);
  SetF(base, object + 76, 500.0f);
  const float box[16] = {x, 0, z, 1, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0};
  for (int i = 0; i < 16; ++i) SetF(base, object + 288 + 4 * i, box[i]);
  SetF(base, object + 352, 1.0f);
}

void LinkNode(std::uint8_t* base, std::uint32_t head, std::uint32_t node, std::uint32_t object) {
  const std::uint32_t last = PPC_LOAD_U32(head + 4);
  PPC_STORE_U32(node, head);
  PPC_STORE_U32(node + 4, last);
  PPC_STORE_U32(node + 8, object);
  PPC_STORE_U32(last, node);
  PPC_STORE_U32(head + 4, node);
}

void LayOutWorld(std::uint8_t* base) {
  for (std::uint32_t a = kWalkOwnerAddress; a < kWalkObjectsAddress; a += 4) PPC_STORE_U32(a, 0);
  for (std::uint32_t a = kWalkCellAddress; a < kWalkRootsRangeEnd; a += 4) PPC_STORE_U32(a, 0);
  const std::uint32_t owner = kWalkOwnerAddress;
  PPC_STORE_U32(owner + 52, kWalkLevelAddress);
  PPC_STORE_U32(owner + 56, kWalkLevelAddress + 32);
  PPC_STORE_U32(kWalkLevelAddress + 20, kWalkCellAddress);
  PPC_STORE_U32(kWalkLevelAddress + 24, kWalkCellAddress + 144 * kWalkRootCellCount);
  // The queue quads' cell: it bounds both quads, nearer than the walk
  // camera's near plane and so out of its view; the scene camera sees it.
  // Its list is the cell initialiser's.
  const std::uint32_t queue_cell = kWalkQueueCellAddress;
  SetF(base, queue_cell + 32, 0.0f);
  SetF(base, queue_cell + 36, QueueQuadsCentreY());
  SetF(base, queue_cell + 40, kQueueQuadDepth);
  SetF(base, queue_cell + 44, 1.0f);
  for (std::uint32_t axis = 0; axis < 3; ++axis) SetF(base, queue_cell + 48 + 4 * axis, kQueueQuadsHalfExtents[axis]);
  SetF(base, queue_cell + 64, kQueueQuadsRadius);
  PPC_STORE_U32(queue_cell + 116, 1);
  // The cell: a leaf around the fourth object, wholly in view.
  SetF(base, kWalkCellAddress + 32, 2.0f);
  SetF(base, kWalkCellAddress + 40, 60.0f);
  SetF(base, kWalkCellAddress + 44, 1.0f);
  for (std::uint32_t axis = 0; axis < 3; ++axis) SetF(base, kWalkCellAddress + 48 + 4 * axis, 2.0f);
  SetF(base, kWalkCellAddress + 64, 3.5f);
  PPC_STORE_U32(kWalkCellAddress + 116, 1);
  GuestListInitHead(base, kWalkCellAddress + 120);
  GuestListInitHead(base, owner + 372);
  LayOutObject(base, 0, 2, 3.0f, 0.0f, 50.0f);    // in front, by priority
  LayOutObject(base, 1, 1, 0.1f, 0.0f, -50.0f);   // behind, by depth
  LayOutObject(base, 2, 0, 0.0f, 0.0f, -60.0f);   // the static object behind the camera
  LayOutObject(base, 3, 0, 0.0f, 2.0f, 60.0f);    // in front, in the cell
  for (std::uint32_t i = 0; i < 3; ++i) {
    LinkNode(base, owner + 372, kWalkNodesAddress + 16 * i, kWalkObjectsAddress + i * kWalkObjectSize);
  }
  LinkNode(base, kWalkCellAddress + 120, kWalkNodesAddress + 48, kWalkObjectsAddress + 3 * kWalkObjectSize);
  // The owner's group list: its own group, its guest queue empty, then the
  // scene queue groups and the box's group.
  PPC_STORE_U32(owner + 240 + 4, kWalkGroupSentinelAddress);
  PPC_STORE_U32(kWalkGroupSentinelAddress, kWalkGroupNodeAddress);
  PPC_STORE_U32(kWalkGroupNodeAddress + 8, kWalkGroupAddress);
  PPC_STORE_U32(kWalkGroupAddress + 4, 0);
  PPC_STORE_U32(kWalkGroupAddress + 8, 0);
  WriteDemoWalkGroupList(GuestPoker(base));
  // View: key A 1, B 0, distance scale -1, camera; camera looking down +z.
  SetF(base, kWalkViewAddress, 1.0f);
  SetF(base, kWalkViewAddress + 8, -1.0f);
  PPC_STORE_U32(kWalkViewAddress + 16, kWalkCameraAddress);
  for (int i = 0; i < 4; ++i) SetF(base, kWalkCameraAddress + 96 + 20 * i, 1.0f);
  const std::pair<std::uint32_t, float> planes[] = {{32, 1.0f}, {40, -1.0f}, {48, -1.0f}, {56, -1.0f},
                                                    {68, 1.0f}, {72, -1.0f}, {84, -1.0f}, {88, -1.0f}};
  for (const auto& [offset, value] : planes) SetF(base, kWalkCameraAddress + 288 + offset, value);
  SetF(base, kWalkCameraAddress + 384, 1.0f);
  SetF(base, kWalkCameraAddress + 388, 1000.0f);
  PPC_STORE_U32(kWalkStateAddress + kWalkStateStarted, 1);
}

}  // namespace

namespace qel::demo {

// The walk world laid out once, then the queue source linked into its
// cell's list, which the cell initialiser starts, as the title's loader
// places a static object in its octree.
void StartDemoWorldWalk(PPCContext& ctx, std::uint8_t* base) {
  if (PPC_LOAD_U32(kWalkStateAddress + kWalkStateStarted) != 0) return;
  LayOutWorld(base);
  const std::uint64_t r3 = ctx.r3.u64;
  const std::uint64_t r4 = ctx.r4.u64;
  ctx.r3.u64 = kWalkQueueCellAddress;
  PPC_CALL_GUEST(kGuestCellInit, 0x821A9848);
  PPC_STORE_U32(kWalkQueueSourceNodeAddress + 8, kSceneQueueSourceAddress);
  ctx.r3.u64 = kWalkQueueCellAddress + 120;
  ctx.r4.u64 = kWalkQueueSourceNodeAddress;
  PPC_CALL_GUEST(kGuestListLink, 0x821A984C);
  ctx.r3.u64 = r3;
  ctx.r4.u64 = r4;
}

}  // namespace qel::demo

// Transform of a box centre: r3 the four result floats, r4 the centre, r5
// the view matrix.
PPC_FUNC_IMPL(sub_821B0198) {
  const Centre t = Transform(base, ctx.r5.u32 - 96, ctx.r4.u32);
  SetF(base, ctx.r3.u32, t.x);
  SetF(base, ctx.r3.u32 + 4, t.y);
  SetF(base, ctx.r3.u32 + 8, t.z);
  SetF(base, ctx.r3.u32 + 12, t.w);
}

// Sphere class: r3 the plane block, r4 the view-space centre, f1 radius.
PPC_FUNC_IMPL(sub_821C3070) {
  const std::uint32_t c = ctx.r4.u32;
  const Centre t{F(base, c), F(base, c + 4), F(base, c + 8), F(base, c + 12)};
  ctx.r3.u64 = Sphere(base, ctx.r3.u32 - 288, t, static_cast<float>(ctx.f[1].f64));
}

// Oriented box class: r3 the plane block, r4 the view matrix, r5 the box.
PPC_FUNC_IMPL(sub_821C33E8) {
  const std::uint32_t m = ctx.r4.u32;
  const std::uint32_t box = ctx.r5.u32;
  const auto M = [&](int index) { return F(base, m + 4 * index); };
  float vx[8], vy[8], vz[8];
  for (int i = 0; i < 8; ++i) {
    float p[3];
    for (int c = 0; c < 3; ++c) {
      float v = F(base, box + 4 * c);
      for (int a = 0; a < 3; ++a) {
        const float axis = F(base, box + 16 + 16 * a + 4 * c);
        v = (i >> a) & 1 ? v + axis : v - axis;
      }
      p[c] = v;
    }
    vx[i] = M(12) + Fma(M(4), p[1], Fma(M(0), p[0], M(8) * p[2]));
    vy[i] = Fma(M(1), p[0], M(13) + Fma(M(5), p[1], M(9) * p[2]));
    vz[i] = Fma(M(2), p[0], M(14) + Fma(M(6), p[1], M(10) * p[2]));
  }
  ctx.r3.u64 = Corners(base, ctx.r3.u32, vx, vy, vz);
}

// Axis-aligned box class: r3 the plane block, r4 the view matrix, r5 the
// centre, r6 the extents.
PPC_FUNC_IMPL(sub_821C3178) {
  const std::uint32_t m = ctx.r4.u32;
  const auto M = [&](int index) { return F(base, m + 4 * index); };
  float vx[8], vy[8], vz[8];
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? F(base, ctx.r5.u32) + F(base, ctx.r6.u32) : F(base, ctx.r5.u32) - F(base, ctx.r6.u32);
    const float y = (i & 2) ? F(base, ctx.r5.u32 + 4) + F(base, ctx.r6.u32 + 4)
                            : F(base, ctx.r5.u32 + 4) - F(base, ctx.r6.u32 + 4);
    const float z = (i & 4) ? F(base, ctx.r5.u32 + 8) + F(base, ctx.r6.u32 + 8)
                            : F(base, ctx.r5.u32 + 8) - F(base, ctx.r6.u32 + 8);
    vx[i] = M(12) + Fma(M(8), z, Fma(M(4), y, M(0) * x));
    vy[i] = M(13) + Fma(M(1), x, Fma(M(5), y, M(9) * z));
    vz[i] = M(14) + Fma(M(2), x, Fma(M(6), y, M(10) * z));
  }
  ctx.r3.u64 = Corners(base, ctx.r3.u32, vx, vy, vz);
}

// Gather: r3 owner, r4 list head, r5 view.
PPC_FUNC_IMPL(sub_820B4038) {
  EnterFrame(ctx, base, kGatherFrame);
  const std::uint32_t list = ctx.r4.u32;
  const std::uint32_t view = ctx.r5.u32;
  const std::uint32_t stamp = PPC_LOAD_U32(view + 12);
  const std::uint32_t camera = PPC_LOAD_U32(view + 16);
  const float scale = F(base, view + 8);
  const std::uint32_t end = PPC_LOAD_U32(list + 12);
  const std::uint32_t centre = ctx.r1.u32 + 80;
  for (std::uint32_t node = PPC_LOAD_U32(list); node != end;) {
    const std::uint32_t next = PPC_LOAD_U32(node);
    const std::uint32_t object = PPC_LOAD_U32(node + 8);
    if (PPC_LOAD_U32(object + 48) != stamp) {
      PPC_STORE_U32(object + 48, stamp);
      ctx.r3.u64 = centre;
      ctx.r4.u64 = object + 288;
      ctx.r5.u64 = camera + 96;
      PPC_CALL_GUEST(kGuestCentreTransform, 0x820B40AC);
      for (std::uint32_t lane = 0; lane < 16; lane += 4) PPC_STORE_U32(view + 32 + lane, PPC_LOAD_U32(centre + lane));
      const float d = F(base, view + 40) * -scale;
      if (!(d > F(base, object + 76))) {
        ctx.r3.u64 = camera + 288;
        ctx.r4.u64 = view + 32;
        ctx.f[1].f64 = F(base, object + 352);
        PPC_CALL_GUEST(kGuestSphereClass, 0x820B40D8);
        std::uint32_t visible = ctx.r3.u32;
        if (visible == 2) {
          ctx.r3.u64 = camera + 288;
          ctx.r4.u64 = camera + 96;
          ctx.r5.u64 = object + 288;
          PPC_CALL_GUEST(kGuestOrientedBoxClass, 0x820B40F8);
          visible = ctx.r3.u32;
        }
        if (visible != 0) {
          ctx.r3.u64 = object;
          ctx.r4.u64 = view;
          PPC_CALL_GUEST(kGuestBucketInsert, 0x820B410C);
        }
      }
    }
    node = next;
  }
  LeaveFrame(ctx, base, kGatherFrame);
}

// Bucket insert: r3 object, r4 view.
PPC_FUNC_IMPL(sub_821C0C00) {
  if (PPC_LOAD_U32(ctx.r3.u32 + kBucketObjectOwner) == 0) return;
  GuestBucketInsertWork(base, ctx.r3.u32, ctx.r4.u32);
}

// Tree traversal: r3 owner, r4 view. One level of leaves: each enabled root
// in view has its list gathered.
PPC_FUNC_IMPL(sub_821C61D8) {
  EnterFrame(ctx, base, kTreeFrame);
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t view = ctx.r4.u32;
  const std::uint32_t camera = PPC_LOAD_U32(view + 16);
  PPC_STORE_U32(owner + 100, 0);
  PPC_STORE_U32(owner + 104, 0);
  const std::uint32_t levels = PPC_LOAD_U32(owner + 52);
  for (std::uint32_t node = PPC_LOAD_U32(levels + 20); node < PPC_LOAD_U32(levels + 24); node += 144) {
    if (PPC_LOAD_U32(node + 116) == 0) continue;
    AddToU32(base, owner + 100, 1);
    const Centre t = Transform(base, camera, node + 32);
    const std::uint32_t centre = ctx.r1.u32 + 80;
    SetF(base, centre, t.x);
    SetF(base, centre + 4, t.y);
    SetF(base, centre + 8, t.z);
    SetF(base, centre + 12, t.w);
    ctx.r3.u64 = camera + 288;
    ctx.r4.u64 = centre;
    ctx.f[1].f64 = F(base, node + 64);
    PPC_CALL_GUEST(kGuestSphereClass, 0x821C6024);
    std::uint32_t visible = ctx.r3.u32;
    if (visible == 2) {
      ctx.r3.u64 = camera + 288;
      ctx.r4.u64 = camera + 96;
      ctx.r5.u64 = node + 32;
      ctx.r6.u64 = node + 48;
      PPC_CALL_GUEST(kGuestBoxClass, 0x821C605C);
      visible = ctx.r3.u32;
    }
    if (visible == 0) continue;
    ctx.r3.u64 = owner;
    ctx.r4.u64 = node + 120;
    ctx.r5.u64 = view;
    PPC_CALL_GUEST(kGuestWorldGather, 0x821C56F8);
  }
  LeaveFrame(ctx, base, kTreeFrame);
}

// Group iteration: r3 the group list record.
PPC_FUNC_IMPL(sub_821C3BB8) {
  EnterFrame(ctx, base, kDispatchFrame);
  const std::uint32_t sentinel = PPC_LOAD_U32(ctx.r3.u32 + 4);
  for (std::uint32_t node = PPC_LOAD_U32(sentinel); node != sentinel; node = PPC_LOAD_U32(node)) {
    ctx.r3.u64 = PPC_LOAD_U32(node + 8);
    PPC_CALL_GUEST(kGuestSceneQueue, 0x821C3C04);
  }
  LeaveFrame(ctx, base, kDispatchFrame);
}

// Scene queue: r3 group. Counts and empties the group's guest queue.
PPC_FUNC_IMPL(sub_821D96D8) {
  const std::uint32_t group = ctx.r3.u32;
  // A group with its geometry record is drawn (demo_scene_queue.cpp).
  if (PPC_LOAD_U32(group + 12) != 0) {
    DemoSceneQueueBody(ctx, base);
    return;
  }
  std::uint32_t count = 0;
  for (std::uint32_t entry = PPC_LOAD_U32(group + 4); entry != PPC_LOAD_U32(group + 8) && count < 4096;
       entry = PPC_LOAD_U32(entry + 4)) {
    ++count;
  }
  PPC_STORE_U32(group + 4, PPC_LOAD_U32(group + 8));
  AddToU32(base, kWalkStateAddress + kWalkStateQueued, count);
}

// World dispatch: r3 owner, r4 view.
PPC_FUNC_IMPL(sub_820B4310) {
  EnterFrame(ctx, base, kDispatchFrame);
  const std::uint32_t owner = ctx.r3.u32;
  const std::uint32_t view = ctx.r4.u32;
  ctx.r3.u64 = owner;
  ctx.r4.u64 = owner + 372;
  ctx.r5.u64 = view;
  PPC_CALL_GUEST(kGuestWorldGather, 0x820B4338);
  ctx.r3.u64 = owner;
  ctx.r4.u64 = view;
  PPC_CALL_GUEST(kGuestTreeTraversal, 0x820B4344);
  ctx.r3.u64 = owner + 240;
  PPC_CALL_GUEST(kGuestGroupIteration, 0x820B434C);
  LeaveFrame(ctx, base, kDispatchFrame);
}

// One walk: a new stamp, empty buckets, the world dispatch, then the count
// of what the buckets hold.
PPC_FUNC_IMPL(sub_821A9600) {
  EnterFrame(ctx, base, kWalkFrame);
  StartDemoWorldWalk(ctx, base);
  AddToU32(base, kWalkViewAddress + 12, 1);
  for (std::uint32_t b = 0; b < 8; ++b) PPC_STORE_U32(kWalkBucketsAddress + kBucketOwnerHeads + 4 * b, 0);
  ctx.r3.u64 = kWalkOwnerAddress;
  ctx.r4.u64 = kWalkViewAddress;
  PPC_CALL_GUEST(kGuestWorldDispatch, 0x821A9640);
  const std::uint32_t walks = PPC_LOAD_U32(kWalkStateAddress + kWalkStateWalks) + 1;
  PPC_STORE_U32(kWalkStateAddress + kWalkStateWalks, walks);
  if (walks % kWalkLineEvery == 0) {
    std::uint32_t bucketed = 0;
    for (std::uint32_t b = 0; b < 8; ++b) {
      for (std::uint32_t o = PPC_LOAD_U32(kWalkBucketsAddress + kBucketOwnerHeads + 4 * b); o != 0 && bucketed < 64;
           o = PPC_LOAD_U32(o + kBucketObjectLink)) {
        ++bucketed;
      }
    }
    std::uint32_t stamped = 0;
    const std::uint32_t stamp = PPC_LOAD_U32(kWalkViewAddress + 12);
    for (std::uint32_t i = 0; i < kWalkObjectCount; ++i) {
      stamped += PPC_LOAD_U32(kWalkObjectsAddress + i * kWalkObjectSize + 48) == stamp ? 1 : 0;
    }
    DebugPrint(ctx, base,
               "Demo title: world walk " + std::to_string(walks) + ": bucketed=" + std::to_string(bucketed) +
                   " stamped=" + std::to_string(stamped) +
                   " queued=" + std::to_string(PPC_LOAD_U32(kWalkStateAddress + kWalkStateQueued)) + "\n",
               0x821A9644, kWalkTextAddress, kWalkTextSize);
  }
  LeaveFrame(ctx, base, kWalkFrame);
}
