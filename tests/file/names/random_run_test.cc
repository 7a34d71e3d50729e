// One random script goes to a model, to the blocking calls and to the call-back entries. The two
// forms work in trees of their own, and hardly any time passes, so every cache is in play.

#include <functional>
#include <random>

#include "either_form.h"
#include "file/names/cached_paths.h"
#include "file/names/path_text.h"
#include "tree_model.h"

namespace vorn::fs {
namespace {

using test::TreeModel;
using Kind = TreeModel::Kind;

// Mounted in this order, so /one has to come before the volume inside it.
const std::vector<std::string> kVolumes = {"/one", "/one/two"};

std::string ParentOf(const std::string& path) { return std::string(SplitLastName(path).parent); }
std::string NameOf(const std::string& path) { return std::string(SplitLastName(path).name); }

// Works on paths below `top`, as a front door would.
struct Side {
  // Does not follow a final link. A failed lookup is recorded as a failure and returns default
  // attributes, so the script runs on to the end of its step.
  VorClntFileAttr Stat(const std::string& path) {
    VorClntFileAttr attr;
    EXPECT_OK(calls.Lookup(top + path, /*follow=*/false, &attr)) << top << path;
    return attr;
  }

  Fid Parent(const std::string& path) { return Stat(ParentOf(path)).fid; }

  // The changes are given a parent's fid and a name, not a whole path, so the cached path is
  // purged here, whatever the status. The status argument is computed before this body runs, which
  // puts the purge after the change.
  Status Purging(const std::string& path, Status status) {
    cache.PurgePath(top + path);
    return status;
  }

  std::string top;
  test::EitherForm calls;
  CachedPaths& cache;
};

class RandomRunTest : public test::ClusterTest {
 protected:
  RandomRunTest() {
    log().SetEnabled(false);
    for (const Side& side : sides_) {
      files().MakeDirectory(side.top);
      for (const std::string& volume : kVolumes) {
        // The side's name is part of the volume's, as in "blockingtwo", so the two trees share no
        // volume.
        files().MountVolume(side.top + volume, NameOf(side.top) + NameOf(volume));
      }
    }
  }

  // Gives 0 to bound - 1; the bound must not be 0.
  size_t Below(size_t bound) { return random_() % bound; }

  // Picks among the model's paths that fit, or returns nothing if none does.
  template <typename Fits>
  std::optional<std::string> AnyPath(Fits fits) {
    std::vector<std::string> paths = model_.Paths();
    std::erase_if(paths, std::not_fn(fits));
    if (paths.empty()) return std::nullopt;
    return paths[Below(paths.size())];
  }

  std::optional<std::string> AnyOf(Kind kind) {
    return AnyPath([&](const std::string& path) { return model_.Is(path, kind); });
  }

  // Few names, so that they collide.
  std::string AnyName() { return {'/', static_cast<char>('a' + Below(4))}; }
  // The place may be taken or free, so changes meet both cases. The volumes' names are not among a
  // to d, so no change aims at a volume itself and there is always a directory to pick.
  std::string AnyPlace() { return *AnyOf(Kind::kDirectory) + AnyName(); }

  // Both forms must give the same result, which is a success just if the model's was.
  void Expect(bool possible, const std::function<Status(Side&)>& change) {
    // `possible` was computed by the caller, so the model has already changed when the sides run.
    // Only success is compared with the model; the exact status has to match between the two
    // forms.
    const Status blocking = change(sides_[0]);
    EXPECT_EQ(blocking.ok(), possible) << blocking.code();
    EXPECT_EQ(change(sides_[1]), blocking);
    succeeded_ += possible;
  }

  void Create(const std::string& path) {
    Expect(model_.Add(path, {Kind::kFile, 0644}), [&](Side& side) {
      return side.calls.Create(side.Parent(path), NameOf(path), side.top + path);
    });
  }

  void Mkdir(const std::string& path) {
    if (model_.Is(path, Kind::kSymlink)) return;  // That is answered by the link's target.
    Expect(model_.Add(path, {Kind::kDirectory, 0755}),
           [&](Side& side) { return side.calls.Mkdir(side.Parent(path), NameOf(path)); });
  }

  void Symlink(const std::string& path) {
    const std::string target = AnyPlace();
    // The model keeps the target without a top, while each side's link points into its own tree.
    // The target need not exist, so dangling links occur too.
    Expect(model_.Add(path, {Kind::kSymlink, 0777, 0, target}), [&](Side& side) {
      return side.calls.Symlink(side.Parent(path), side.top + target, NameOf(path));
    });
  }

  void Link(const std::string& path) {
    const std::optional<std::string> source = AnyOf(Kind::kFile);
    if (!source) return;
    Expect(model_.Link(*source, path), [&](Side& side) {
      return side.calls.Link(side.Stat(*source).fid, side.Parent(path), NameOf(path));
    });
  }

  void Rename(const std::string& to) {
    // Both ends are random, so the source may be missing or equal to the target, or one may lie
    // inside the other. The model decides which of these can succeed.
    const std::string from = AnyPlace();
    Expect(model_.Rename(from, to), [&](Side& side) {
      const Status status =
          side.calls.Rename(side.Parent(from), side.Parent(to), NameOf(from), NameOf(to));
      // Both paths change their meaning, so both are purged, the target first.
      return side.Purging(from, side.Purging(to, status));
    });
  }

  void ChmodAndTruncate(const std::string& /*unused*/) {
    const std::optional<std::string> path = AnyOf(Kind::kFile);
    if (!path) return;
    // Drawn once, before the sides run, so both get the same change. The mode lies between 0600
    // and 0677 and the size between 0 and 199,999; the mask selects which of them counts.
    const VorClntFileAttr change = {.mask = Below(2) == 0 ? kSetMode : kSetSize,
                                    .mode = 0600 | static_cast<uint32_t>(Below(0100)),
                                    .fileSize = Below(200'000)};
    if (change.mask == kSetMode) {
      model_.Find(*path)->mode = change.mode;
    } else {
      model_.Find(*path)->size = change.fileSize;
    }
    Expect(true, [&](Side& side) { return side.calls.SetAttr(side.Stat(*path).fid, change); });
  }

  void Unlink(const std::string& path) {
    Expect(model_.Unlink(path), [&](Side& side) {
      return side.Purging(path, side.calls.Unlink(side.Parent(path), NameOf(path)));
    });
  }

  void Rmdir(const std::string& path) {
    Expect(model_.Rmdir(path), [&](Side& side) {
      return side.Purging(path, side.calls.Rmdir(side.Parent(path), NameOf(path)));
    });
  }

  void RemoveTree(const std::string& path) {
    Expect(model_.RemoveTree(path), [&](Side& side) {
      return side.Purging(path, side.calls.Rmdirs(side.Parent(path), NameOf(path).c_str()));
    });
  }

  // Only the permission bits are compared, and a size only for regular files; for other kinds the
  // model's size has to be 0.
  static void ExpectSame(const VorClntFileAttr& attr, const TreeModel::Node& node) {
    EXPECT_EQ(attr.IsDirectory(), node.kind == Kind::kDirectory);
    EXPECT_EQ(attr.IsSymlink(), node.kind == Kind::kSymlink);
    EXPECT_EQ(attr.mode & 0777, node.mode);
    EXPECT_EQ(attr.IsRegular() ? attr.fileSize : 0, node.size);
  }

  void CheckLookup(const std::string& path, bool follow) {
    SCOPED_TRACE("looking up " + path);
    // `Resolve` follows a final link and `Find` does not. No node means that the lookup has to
    // fail on both sides.
    const TreeModel::Node* node = follow ? model_.Resolve(path) : model_.Find(path);
    for (Side& side : sides_) {
      VorClntFileAttr attr;
      const Status status = side.calls.Lookup(side.top + path, follow, &attr);
      ASSERT_EQ(status.ok(), node != nullptr) << side.top << " " << status.code();
      if (node != nullptr) ExpectSame(attr, *node);
    }
  }

  void CheckListing(const std::string& dir) {
    SCOPED_TRACE("listing " + dir);
    for (Side& side : sides_) {
      std::vector<VorClntFileAttr> entries;
      ASSERT_OK(side.calls.Readdir(side.Stat(dir).fid, side.top + dir, &entries));
      // The names must agree before the loop below runs, since it dereferences the model's node
      // for each entry. The line after this one compares the server's own listing, so a stale
      // answer is told from a wrong change.
      ASSERT_EQ(test::SortedNames(entries), model_.List(dir));
      EXPECT_EQ(files().List(side.top + dir), model_.List(dir));
      for (const auto& entry : entries) ExpectSame(entry, *model_.Find(dir + "/" + entry.name));
    }
  }

  void Step() {
    using Self = RandomRunTest;
    // Repeated entries are drawn more often: of the 13, three are renames, two are creates and two
    // are mkdirs.
    static constexpr void (Self::*kChanges[])(const std::string&) = {
        &Self::Create, &Self::Create, &Self::Mkdir,     &Self::Mkdir,  &Self::Symlink,
        &Self::Link,   &Self::Rename, &Self::Rename,    &Self::Rename, &Self::ChmodAndTruncate,
        &Self::Unlink, &Self::Rmdir,  &Self::RemoveTree};
    const size_t change = Below(std::size(kChanges));
    const std::string path = AnyPlace();
    SCOPED_TRACE("change " + std::to_string(change) + " at " + path);
    clock_.Advance(Millis(1));  // A create tells its own file from an older one by the time.
    (this->*kChanges[change])(path);

    CheckLookup(path, /*follow=*/Below(2) == 0);
    // Two names below a directory, the path often runs through a link or through something
    // missing, so failed lookups are checked along with successful ones.
    CheckLookup(AnyPlace() + AnyName(), /*follow=*/true);
    if (Below(4) == 0) CheckListing(*AnyOf(Kind::kDirectory));
  }

  // The fixed seed gives the generator the same sequence in each run, so a failing step can be
  // repeated.
  std::mt19937 random_{20240229};
  TreeModel model_{kVolumes};
  // Both sides use one client and its one CachedPaths; only their trees are separate. These
  // members are ready before the constructor's body, which loops over them.
  Side sides_[2] = {
      {"/blocking", {client(), test::Form::kBlocking}, client().Attached<CachedPaths>()},
      {"/callback", {client(), test::Form::kCallback}, client().Attached<CachedPaths>()}};
  int succeeded_ = 0;
};

TEST_F(RandomRunTest, BothFormsAgreeWithAModelAtEveryStep) {
  constexpr int kSteps = 1000;
  // A failed ASSERT in a helper ends only that helper, so the loop itself checks for failures and
  // stops at the first bad step.
  for (int step = 0; step < kSteps && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Step();
  }
  // The steps list directories only now and then, so at the end each one in the model is compared
  // once more.
  for (const std::string& path : model_.Paths()) {
    if (model_.Is(path, Kind::kDirectory) && !HasFailure()) CheckListing(path);
  }
  // More than 250 of the 1000 changes must have succeeded, or the run would have compared mostly
  // refusals.
  EXPECT_GT(succeeded_, kSteps / 4);
}

}  // namespace
}  // namespace vorn::fs
