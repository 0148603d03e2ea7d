// The end-to-end table run by DIRSCAN.COM under DOSBox: every row on every kind its dos_kinds
// names, all in one session that mounts each row's drives in turn, held to the row as the Linux
// runner holds the Linux program once the emulator's documented differences are taken out.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <stdexcept>

#include "tests/dos/dos_differences.h"
#include "tests/dos/dosbox_session.h"
#include "tests/dos/linux_program.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/support/escape.h"
#include "tests/support/files.h"

namespace dos_test {
namespace {

Medium medium_of(e2e::Kind kind) { return kind == e2e::kImage ? Medium::kFloppy : Medium::kFolder; }

// Each tree is built once per kind and shared by the rows that use it.
class Fixtures {
 public:
  const std::string &get(const e2e::Tree &tree, e2e::Kind kind) {
    auto key = std::make_pair(&tree, kind);
    auto it = built_.find(key);
    if (it != built_.end()) return it->second;
    std::string path = temp_.path() + "/" + tree.name + (kind == e2e::kImage ? ".img" : "");
    std::string why =
        kind == e2e::kImage ? e2e::build_image(tree, path, kind) : e2e::build_folder(tree, path);
    if (!why.empty()) throw std::runtime_error(std::string(tree.name) + ": " + why);
    return built_.emplace(key, path).first->second;
  }

 private:
  support::TempDir temp_;
  std::map<std::pair<const e2e::Tree *, e2e::Kind>, std::string> built_;
};

struct Row {
  const e2e::Case *row;
  e2e::Kind kind;
  size_t step;
  std::vector<Drive> drives;
};

TEST(DosCaseTable, EveryRowMeantForDosGivesItsBytes) {
  DOS_TEST_NEED_DOSBOX();
  Fixtures fixtures;
  Session dos;
  std::vector<Row> runs;
  std::vector<char> extra_letters;
  for (const e2e::Case &row : e2e::cases()) {
    // DOSBox mounts a host folder and a FAT12 floppy as they stand; a bare FAT16 or FAT32 image
    // it does not mount at all.
    for (e2e::Kind kind : {e2e::kFolder, e2e::kImage}) {
      if ((row.dos_kinds & kind) == 0) continue;
      Row run{&row, kind, 0, {}};
      // Drives of the row before, other than C:, go: every letter the row does not map must
      // name no drive.
      for (char letter : extra_letters) dos.unmount(letter);
      extra_letters.clear();
      dos.mount('C', medium_of(kind), fixtures.get(*row.tree, kind));
      run.drives.push_back({'C', medium_of(kind), row.tree->label ? row.tree->label : ""});
      for (const e2e::DriveMapping &more : row.more_drives) {
        dos.mount(more.letter, medium_of(kind), fixtures.get(*more.tree, kind));
        extra_letters.push_back(more.letter);
        run.drives.push_back(
            {more.letter, medium_of(kind), more.tree->label ? more.tree->label : ""});
      }
      dos.start_in('C', row.start_dir != nullptr ? row.start_dir : "");
      try {
        run.step = dos.dirscan(row.dos_tail != nullptr ? row.dos_tail : tail_from_args(row.args));
      } catch (const std::invalid_argument &e) {
        ADD_FAILURE() << row.name << ": " << e.what();
        continue;
      }
      runs.push_back(run);
    }
  }
  ASSERT_FALSE(runs.empty()) << "no row of the table is meant for DOS";
  ASSERT_EQ(dos.run(300), "");

  Tally tally;
  for (const Row &run : runs) {
    const e2e::Case &row = *run.row;
    SCOPED_TRACE(std::string(row.name) + " on " + e2e::kind_name(run.kind));
    const Outcome &got = dos.outcome(run.step);
    Comparable lines = comparable(got.out, row.out, run.drives, &tally);
    EXPECT_EQ(lines.dos, lines.linux) << "DOS wrote:\n"
                                      << support::escape_lines(got.out) << "the row expects:\n"
                                      << support::escape_lines(row.out);
    EXPECT_EQ(got.errorlevel, row.status);
    std::string err = lf_line_ends(got.err);
    std::string expected = row.dos_err != nullptr ? row.dos_err : row.err;
    if (row.err_match == e2e::ErrMatch::kExact) {
      EXPECT_EQ(err, expected) << support::escape_lines(got.err);
    } else {
      EXPECT_NE(err.find(expected), std::string::npos) << support::escape_lines(got.err);
    }
  }
  std::cout << runs.size() << " rows run on DOS; taken out: " << describe(tally) << "\n";
  RecordProperty("normalised", describe(tally));
}

}  // namespace
}  // namespace dos_test
