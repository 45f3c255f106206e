// The file form gives, for every file on which the classic form run in the
// file's own folder completes, exactly the bytes that run writes: as a
// filter, through --diff and the real patch, through --write, and --check
// names exactly the files those bytes change. The trees are generated
// programs spread over several folders, each with its own include files,
// some found only through the /p folder, some missing or including
// themselves; files the classic form stops on are formatted as if their
// missing includes were empty, with a warning.
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/program_generator.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using tabulon::testing::program_generator;
using tabulon::testing::read_file;
using tabulon::testing::run_result;
using tabulon::testing::write_file;

run_result tabulon_in(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return tabulon::testing::run_program(FAULTS_TABULON_BINARY, dir, args, input);
}

// The folders the programs are spread over, and the include folder given
// as /p, which is formatted as well.
const std::vector<std::string> folders = {"alpha", "alpha/sub", "beta", "gamma/deep/er", "delta", "delta/odd name"};
const std::string include_folder = "lib";
// What the file form is given: the top folders, in byte order, then a
// folder and a file already reached, which add nothing.
const std::vector<std::string> top_paths = {"alpha", "beta",    "delta",     "gamma",
                                            "lib",   "top.asm", "alpha/sub", "beta/nest.asm"};

struct generated_tree {
  std::vector<std::string> files;  // every source, in byte order of the paths
  // Files the classic form stops on: the warnings the file form gives for
  // each, and the file of the stub tree whose classic output it must equal.
  std::map<std::string, std::string> warnings;
  std::map<std::string, std::string> stub_of;
  std::string large;  // the file large enough for the classic form's stages
};

// The seeds are fixed; TABULON_SAME_BYTES_SEED moves them all, to look at
// other trees by hand.
std::uint64_t seed(std::uint64_t n) {
  const char* base = getenv("TABULON_SAME_BYTES_SEED");
  return n + (base ? std::strtoull(base, nullptr, 10) * 10000 : 0);
}

std::string numbered(const std::string& stem, int i) { return stem + (i < 10 ? "0" : "") + std::to_string(i); }

// `text` without the lines that may define an equate or include a file.
std::string without_equates(const std::string& text) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper.find("EQU") == std::string::npos && upper.find('=') == std::string::npos &&
        upper.find("INCLUDE") == std::string::npos) {
      kept += line;
    }
    start = end;
  }
  return kept;
}

generated_tree make_tree(const fs::path& root, const fs::path& stub_root) {
  generated_tree t;
  auto put = [&](const std::string& name, const std::string& bytes) {
    write_file(root / name, bytes);
    t.files.push_back(name);
  };
  auto main_of = [](std::uint64_t n, std::size_t lines) { return program_generator(seed(n)).make(lines).main; };

  // Each folder's own pair of include files: in some folders both, in some
  // only the first (the second is found through /p), in some none.
  const tabulon::testing::generated_program shared = program_generator(seed(1000)).make(1);
  for (const auto& [name, bytes] : shared.includes) put(include_folder + "/" + name, bytes);
  for (std::size_t k = 0; k < folders.size(); ++k) {
    const tabulon::testing::generated_program p = program_generator(seed(2000 + k)).make(1);
    if (k % 3 != 2) put(folders[k] + "/inc1.inc", p.includes[1].second);
    if (k % 3 == 0) put(folders[k] + "/inc2.inc", p.includes[0].second);
  }
  // The programs, one of them large enough for the classic form to run it
  // in stages, and still under the classic form's limit of equates.
  const char* const endings[] = {".asm", ".ASM", ".inc", ".Asm"};
  for (int i = 0; i < 36; ++i) {
    const std::string text = i == 7 ? main_of(3000 + i, 300) + without_equates(main_of(3100 + i, 18000))
                                    : main_of(3000 + i, 8 + (i * 37) % 110);
    const std::string name = folders[i % folders.size()] + "/" + numbered("m", i) + endings[i % 4];
    put(name, text);
    if (i == 7) t.large = name;
  }
  // Include names in another case and with a backslash; file names that a
  // diff header must quote.
  put("alpha/names.asm", "INCLUDE INC1.INC\r\nInclude\tsub\\Inc1.inc\r\n" + main_of(4000, 40));
  put("alpha/tab\tand space.asm", "INCLUDE inc1.inc\r\n" + main_of(4001, 40));
  put("top.asm", "INCLUDE lib\\inc1.inc\r\n" + main_of(4003, 40));
  put("alpha/sub/up.asm", "INCLUDE ..\\..\\LIB\\INC2.INC\r\ninclude ../inc1.inc\r\n" + main_of(4002, 40));
  // Bytes of every kind: nothing, bare line ends, a lone CR, NUL, DOS's
  // end-of-file byte, 8-bit text, a byte-order mark, no last line end.
  const std::vector<std::string> odd = {"",
                                        "\n",
                                        "\r\n",
                                        "\r",
                                        "mov ax,bx\rmov cx,dx\r\n",
                                        "MOV AX,BX\x1a\r\nmov cx,dx\r\n",
                                        std::string("mov ax,\0bx\r\n", 13),
                                        "db \"\xe9t\xe9\"\r\nMOV AX,BX",
                                        "mov ax,bx\r\r\n",
                                        "\t\t\n\n  \r\n",
                                        "\xef\xbb\xbfmov ax,bx\r\n",
                                        "x:\r\nmov ax,bx \\\r\n"};
  for (std::size_t i = 0; i < odd.size(); ++i) put("beta/" + numbered("odd", static_cast<int>(i)) + ".asm", odd[i]);
  // Files a folder does not stand for, which stay as they are.
  write_file(root / "alpha/.hidden.asm", "MOV AX,BX\r\n");
  write_file(root / "alpha/notes.txt", "MOV AX,BX\r\n");
  write_file(root / "gamma/.dot/x.asm", "MOV AX,BX\r\n");

  // Stopped on: a missing include in the file, one in an include file, and
  // an include file that includes itself, from a file and on its own. The
  // stub tree holds the same files with the missing ones empty and the
  // cycle cut, so that the classic form completes on them.
  fs::copy(root, stub_root, fs::copy_options::recursive);
  auto stopped = [&](const std::string& name, const std::string& bytes, const std::string& warning) {
    put(name, bytes);
    write_file(stub_root / name, bytes);
    t.warnings[name] = warning;
    t.stub_of[name] = name;
  };
  stopped("alpha/lost.asm", "INCLUDE nothere.inc\r\n" + main_of(5000, 30),
          "alpha/lost.asm:1: warning: include file nothere.inc not found\n");
  write_file(stub_root / "alpha/nothere.inc", "");
  stopped("beta/holey.inc", "X EQU 1\r\nINCLUDE\tgone.inc\r\nY EQU 2\r\n",
          "beta/holey.inc:2: warning: include file gone.inc not found\n");
  stopped("beta/nest.asm", "mov ax,x\nINCLUDE holey.inc\nmov ax,y\n" + main_of(5001, 30),
          "beta/nest.asm:2: warning: include file gone.inc not found\n");
  write_file(stub_root / "beta/gone.inc", "");
  const std::string loop = "L EQU 3\r\nINCLUDE loop.inc\r\nmov ax,l\r\n";
  stopped("delta/loop.inc", loop, "delta/loop.inc:2: warning: include file loop.inc includes itself\n");
  stopped("delta/cyc.asm", "INCLUDE loop.inc\r\nmov ax,l\r\n" + main_of(5002, 30),
          "delta/cyc.asm:1: warning: include file loop.inc includes itself\n");
  // The include that cycles gives its names once; read on its own, the file
  // gives its own names.
  write_file(stub_root / "delta/loop.inc", "L EQU 3\r\n");
  write_file(stub_root / "delta/loop_itself.inc", loop);
  t.stub_of["delta/loop.inc"] = "delta/loop_itself.inc";
  // A file that includes itself: no names come of that include, also when
  // its bytes come on standard input under its name.
  const std::string self = "INCLUDE self.asm\r\nmov ax,late\r\nLATE EQU 5\r\n" + main_of(5003, 30);
  stopped("gamma/deep/er/self.asm", self, "gamma/deep/er/self.asm:1: warning: include file self.asm includes itself\n");
  write_file(stub_root / "gamma/deep/er/self.asm", "");
  write_file(stub_root / "gamma/deep/er/self_itself.asm", self);
  t.stub_of["gamma/deep/er/self.asm"] = "gamma/deep/er/self_itself.asm";

  std::sort(t.files.begin(), t.files.end());
  return t;
}

std::string folder_part(const std::string& name) { return fs::path(name).parent_path().string(); }
std::string file_part(const std::string& name) { return fs::path(name).filename().string(); }

// `from` as a relative folder name seen from the folder `folder`, both
// below the same root.
std::string seen_from(const std::string& folder, const std::string& from) {
  std::string up;
  for (const auto& part : fs::path(folder)) {
    if (!part.empty()) up += "../";
  }
  return up + from;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

class file_form_same_bytes : public tabulon::testing::scratch_folder {
 protected:
  // `cd FOLDER && tabulon FILE OUT /q OPTIONS`: the status and the bytes.
  std::pair<int, std::string> classic(const fs::path& root, const std::string& name,
                                      const std::vector<std::string>& options) {
    const fs::path out = at("classic.out");
    fs::remove(out);
    run_result r = tabulon_in(root / folder_part(name), plus({file_part(name), out.string(), "/q"}, options));
    return {r.status, r.status == 0 ? read_file(out) : r.out};
  }
};

TEST_F(file_form_same_bytes, every_way_of_the_file_form_gives_the_classic_bytes) {
  const fs::path patch = "/usr/bin/patch";
  if (!fs::exists(patch)) GTEST_SKIP() << "needs " << patch;
  const fs::path orig = at("orig"), stub = at("stub");
  const generated_tree t = make_tree(orig, stub);
  const std::vector<std::string> orig_listing = listing(orig);
  std::map<std::string, std::string> original;
  for (const std::string& f : t.files) original[f] = read_file(orig / f);
  // Every file of the tree as it ends up when the files formatted hold
  // `expected`: the others as they were.
  auto expect_tree = [&](const fs::path& root, const std::map<std::string, std::string>& expected, const char* how) {
    EXPECT_EQ(listing(root), orig_listing);
    for (const std::string& n : orig_listing) {
      if (!fs::is_regular_file(orig / n)) continue;
      const auto e = expected.find(n);
      EXPECT_TRUE(read_file(root / n) == (e != expected.end() ? e->second : read_file(orig / n))) << n << how;
    }
  };
  EXPECT_GT(original[t.large].size(), 256u * 1024);

  const std::vector<std::vector<std::string>> option_sets = {{}, {"/s", "/t4"}, {"/c32", "/i14"}, {"/k"}};
  for (std::size_t set = 0; set < option_sets.size(); ++set) {
    const std::vector<std::string>& options = option_sets[set];
    std::string shown;
    for (const std::string& o : options) shown += o + " ";
    SCOPED_TRACE("options: " + shown);

    // The classic form, in each file's folder, with the include folder named
    // absolutely or as seen from there.
    std::map<std::string, std::string> expected;
    for (const std::string& f : t.files) {
      const std::string p =
          set % 2 == 0 ? "/p" + (orig / include_folder).string() : "/p" + seen_from(folder_part(f), include_folder);
      const bool stops = t.warnings.count(f) != 0;
      auto [status, bytes] = classic(stops ? stub : orig, stops ? t.stub_of.at(f) : f, plus(options, {p}));
      ASSERT_EQ(status, 0) << f << (stops ? " (stub)" : "") << "\n" << bytes;
      expected[f] = bytes;
      if (stops) {
        EXPECT_NE(classic(orig, f, plus(options, {p})).first, 0) << f << " is meant to stop";
      }
    }
    std::string all_warnings;
    std::string changed;
    for (const std::string& f : t.files) {
      if (t.warnings.count(f)) all_warnings += t.warnings.at(f);
      if (expected[f] != original[f]) changed += f + "\n";
    }
    ASSERT_NE(changed, "");

    for (const bool absolute : {false, true}) {
      SCOPED_TRACE(absolute ? "absolute /p" : "relative /p");
      auto with_p = [&](const fs::path& root) {
        return plus(options, {"/p" + (absolute ? (root / include_folder).string() : include_folder)});
      };

      // The filter, on each file's bytes, run from the starting folder.
      for (const std::string& f : t.files) {
        run_result r = tabulon_in(orig, plus({"-", "--stdin-name=" + f}, with_p(orig)), original[f]);
        EXPECT_EQ(r.status, 0) << f;
        EXPECT_TRUE(r.out == expected[f]) << f << ": the filter's bytes differ";
        EXPECT_EQ(r.err, t.warnings.count(f) ? t.warnings.at(f) : "") << f;
      }

      // --check names exactly the files that change; --diff applied with
      // patch makes them.
      const fs::path work = at("work");
      fs::remove_all(work);
      fs::copy(orig, work, fs::copy_options::recursive);
      run_result check = tabulon_in(work, plus(plus({"--check"}, top_paths), with_p(work)));
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(check.out, changed);
      EXPECT_EQ(check.err, all_warnings);
      run_result diff = tabulon_in(work, plus(plus({"--diff"}, top_paths), with_p(work)));
      EXPECT_EQ(diff.status, 1);
      EXPECT_EQ(diff.err, all_warnings);
      run_result patched = tabulon::testing::run_program(patch.string(), work, {"-p0"}, diff.out);
      EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
      expect_tree(work, expected, ": the patched bytes differ");

      // --write, on another copy.
      fs::remove_all(work);
      fs::copy(orig, work, fs::copy_options::recursive);
      run_result written = tabulon_in(work, plus(plus({"--write"}, top_paths), with_p(work)));
      EXPECT_EQ(written.status, 0);
      EXPECT_EQ(written.out, "");
      EXPECT_EQ(written.err, all_warnings);
      expect_tree(work, expected, ": the written bytes differ");
    }
  }
}

}  // namespace
