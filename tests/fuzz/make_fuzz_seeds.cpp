// Writes the seed corpus of the fuzz targets with the writers the tests use:
//   qel_fuzz_seeds <tests/fuzz/corpus>
// Its output is kept in the repository; run it again after a format change.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "d3d12/native_pipeline_manifest_test_support.h"
#include "kuv/xex/xex2.h"
#include "native_graphics/shaders/native_shader_cache_file.h"
#include "setup/xdvdfs_image_writer.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because an ofstream does not create them. Binary mode keeps a
// byte such as 0x0A as it is on Windows, and trunc makes a second run replace a seed instead of
// adding to it.
void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Write(const fs::path& path, std::string_view text) {
  // The copy follows the length of the view, not a terminator, so zero bytes inside the text reach
  // the file.
  Write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The partition from its volume descriptor on: the disc targets put the
// 64 KiB before it back as zeros.
std::vector<std::uint8_t> DiscSeed(const qel::test::XdvdfsPartition& partition) {
  // Needs a partition at least kDiscDescriptorOffset bytes long; a shorter one would put the first
  // iterator past the end.
  return {partition.bytes.begin() + qel::kDiscDescriptorOffset, partition.bytes.end()};
}

std::vector<std::uint8_t> DiscSeed(const std::vector<qel::test::XdvdfsNode>& root) {
  return DiscSeed(qel::test::BuildXdvdfsPartition(root));
}

// The first file of the root table moved onto the root table itself.
std::vector<std::uint8_t> DiscSeedOverItsTable(const std::vector<qel::test::XdvdfsNode>& root) {
  qel::test::XdvdfsPartition partition = qel::test::BuildXdvdfsPartition(root);
  // Offset 4 of a directory entry holds the file's start sector. Only that field of the first root
  // entry changes; its length stays, so the file's data now begins at the sector where the root
  // table itself lies.
  qel::test::PutLe32(partition.bytes, partition.SectorOffset(partition.root_sector) + 4, partition.root_sector);
  return DiscSeed(partition);
}

// The two arguments are what varies between the XEX seeds: the size of the base file and the
// optional headers added to it. The remaining fields are fixed, so a rerun describes the same
// image.
std::vector<std::uint8_t> XexSeed(std::size_t base_size, std::vector<kuv::xex::Xex2OptionalHeader> extra) {
  kuv::xex::Xex2Description description;
  description.image_base = 0x82000000;
  description.entry_point = 0x82000010;
  description.execution_info.title_id = 0x51454C56;
  description.base_file = qel::test::DiscBytes(base_size, 3);
  description.header_alignment = 8;
  description.extra_headers = std::move(extra);
  return kuv::xex::BuildXex2(description);
}

// Builds a manifest through the real writer and returns it without its trailer. With both counts
// at 0 it still gives a valid body, one that holds no records.
std::vector<std::uint8_t> ManifestBody(std::uint32_t pipelines, std::uint32_t tables) {
  using namespace qel::native;
  const NativePipelineManifestIdentity identity{};
  std::vector<NativeD3D12PipelineDescription> descriptions;
  std::vector<NativePipelineKey> keys;
  for (std::uint32_t i = 0; i < pipelines; ++i) {
    NativeD3D12PipelineDescription description = qel::test::TestDescription(i);
    description.vertex_shader = qel::test::TestShader(i, 4);
    // The offset of 7 keeps the pixel shader arguments apart from the vertex ones: two pipelines
    // use 0 and 1 for vertex shaders, 7 and 8 for pixel shaders.
    description.pixel_shader = qel::test::TestShader(i + 7, 4);
    description.input_elements.resize(1);
    // The key is computed from the description, so this comes after the shaders and input elements
    // are set and before the description is moved away. A later change to the description would
    // leave a key that no longer matches it.
    keys.push_back(ComputeNativeD3D12PipelineKey(description, identity.root_signature_digest));
    descriptions.push_back(std::move(description));
  }
  std::vector<NativePipelineManifestRecord> records;
  // Records hold pointers into keys and descriptions, so they are made in a loop of their own once
  // both vectors have stopped growing; a later push_back could reallocate and leave them dangling.
  // The last used generations are 1 and 2 for two pipelines, below the manifest's generation of 3.
  for (std::uint32_t i = 0; i < pipelines; ++i) records.push_back({&keys[i], &descriptions[i], i + 1});
  std::vector<NativeSamplerTableRecords> samplers(tables, NativeSamplerTableRecords(1));
  std::vector<std::uint8_t> file = SerializeNativePipelineManifest(identity, 3, records, samplers);
  // 32 bytes is the length of a SHA-256 digest. Left in place, the old digest would count as part
  // of the body and the target would append a second one after it.
  file.resize(file.size() - 32);  // the target adds the digest trailer
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  // The corpus folder is the one argument. Without it nothing is written, and exit code 2 tells a
  // usage error from a finished run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  using qel::test::DiscFile;
  using qel::test::DiscFolder;

  // A small tree with a file in the root, two folders, and a file without content, so the walk
  // meets nested tables and a zero length.
  const std::vector<qel::test::XdvdfsNode> game = {
      DiscFile("default.xex", qel::test::DiscBytes(40, 1)),
      DiscFolder("media", {DiscFile("a.bin", qel::test::DiscBytes(9, 2)), DiscFile("empty")}),
      DiscFolder("$SystemUpdate", {DiscFile("su.bin", {1})})};
  Write(root / "disc" / "game", DiscSeed(game));
  Write(root / "disc" / "flat", DiscSeed({DiscFile("a", {7}), DiscFile("b", {8, 9})}));
  // Entries the game folder would lack or get wrong: refused.
  Write(root / "disc" / "unsafe_name",
        DiscSeed({DiscFile("default.xex", {1}), DiscFolder("media", {DiscFile("AUX", {2}), DiscFile("a.", {3})})}));
  // Names that differ only in case, as files in one folder and as folders in the root, and
  // default.xex twice with the same spelling.
  Write(root / "disc" / "case_twins",
        DiscSeed({DiscFolder("Shader", {DiscFile("Common.fx", {1}), DiscFile("common.FX", {2})}),
                  DiscFolder("shader", {DiscFile("x", {3})}), DiscFile("default.xex", {4}),
                  DiscFile("default.xex", {5})}));
  // 3000 bytes is more than one 2048-byte sector, so the moved file covers the whole first sector
  // of the table and runs on past it.
  Write(root / "disc" / "file_on_its_table",
        DiscSeedOverItsTable({DiscFile("default.xex", qel::test::DiscBytes(3000, 1))}));

  Write(root / "xex2" / "plain", XexSeed(16, {}));
  Write(root / "xex2" / "extra_header", XexSeed(4, {{0x00020001, 5}}));

  Write(root / "config" / "settings", std::string_view("# QELVANE settings\nqel_fps_cap = 60\nqel_show_fps = true\n"
                                                       "qel_game_path = \"D:\\\\game\"\n\n[log_levels]\ncore = \"warn\"\n"));
  Write(root / "config" / "tables", std::string_view("[display]\nqel_aspect = 'auto'\n[a.b]\nx = [1, {y = 2.5}]\n"));
  Write(root / "config" / "damaged", std::string_view("qel_fps_cap = \n"));
  // Keys the loader never reads as options: in a table of an option's name.
  Write(root / "config" / "option_named_table",
        std::string_view("qel_fps_cap = 30\n[qel_show_fps]\nqel_fps_cap = 60\nqel_native_vsync = false\n"
                         "[a]\nqel_show_fps = { qel_game_path = \"x\" }\n"));

  Write(root / "command_line" / "options", std::string_view("--qel_fps_cap=30\0--qel_show_fps\0D:\\game", 38));
  // The length is given because a view made from the literal alone would stop at the first zero.
  // The arguments with the zeros between them add up to 15 + 1 + 4 + 1 + 2 + 1 + 3 = 27; a changed
  // argument needs a new count.
  Write(root / "command_line" / "separate", std::string_view("--qel_game_path\0D:\\g\0--\0--x", 27));

  // Program, then file: read a u32, a blob of at most 64, a string of at most 7.
  Write(root / "cache_file" / "reads",
        std::vector<std::uint8_t>{3, 0x00, 0x1B, 0x14, 1, 2, 3, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 1, 0, 0, 0, 0,
                                  0, 0, 0, 'x'});

  Write(root / "pipeline_manifest" / "two_pipelines", ManifestBody(2, 1));
  Write(root / "pipeline_manifest" / "empty", ManifestBody(0, 0));

  // The shader cache file target's fixed key.
  qel::native::NativeDigest key{};
  // This must stay the formula of shader_cache_file_fuzz.cpp, giving 1, 8, 15 and so on. If only
  // one side changed, the target would refuse these seeds at the key and not reach the bytecode.
  for (std::size_t at = 0; at < key.size(); ++at) key[at] = static_cast<std::uint8_t>(at * 7 + 1);
  Write(root / "shader_cache_file" / "small", qel::native::BuildNativeShaderCacheFile(key, std::vector<std::uint8_t>{
                                                                                              'D', 'X', 'B', 'C', 1, 2, 3}));
  Write(root / "shader_cache_file" / "empty", qel::native::BuildNativeShaderCacheFile(key, {}));

  Write(root / "pad_remap" / "swaps", std::string_view("a=b,b=a,reload=x,x=none,swap_sticks,invert_ly"));
  Write(root / "pad_remap" / "every_key",
        std::string_view("lt=rt,rt=lt,lb=rb,rb=lb,up=down,down=up,left=right,right=left,start=back,back=start,"
                         "ls=rs,rs=ls,a=y,y=a,x=b,b=x,reload=lt,invert_lx,invert_rx,invert_ry"));
  Write(root / "console_script" / "calls_itself",
        std::string_view("# a script that calls itself\necho again; exec self\nwait 1\n"));
  Write(root / "console_script" / "commands",
        std::string_view("alias a \"echo a; b\"; alias b \"a\"\na\nset qel_console_pause true\nget qel_console_pause\n"
                         "at 60 echo later // at the tick\nmark \"a label\"; wait 0.5s; waitmission 2s\nhelp exec\nquit\n"));
  // Scheduled commands that schedule two more each, and more commands
  // scheduled ahead than the schedule holds.
  Write(root / "console_script" / "at_loop", std::string_view("alias x \"at 0 x; at 0 x\"\nx\nat 5 echo tail\n"));
  std::string many_at;
  // All the lines name the same tick, so none runs early enough to make room for the next and the
  // commands pile up.
  for (int i = 0; i < 1100; ++i) many_at += "at 9 e\n";
  Write(root / "console_script" / "many_at", many_at);
  // Mixes lines of three fields with one of nine, and button masks with and without 0x. The last
  // duration is the largest 32-bit value, so start plus duration, 1200 + 4294967295, no longer
  // fits in 32 bits.
  Write(root / "input_script" / "game_clock",
        std::string_view("clock game\n0 300 0x1000\n500 200 1010 0 255 16384 -16384 0 32767\n900 100 0x0010\n"
                         "# comment\n1200 4294967295 ffff\n"));
  Write(root / "input_script" / "wall_clock",
        std::string_view("clock wall\n8000 300 0x0010\n11000 300 0x1000 0 0 0 0 0 0\n"));
  return 0;
}
