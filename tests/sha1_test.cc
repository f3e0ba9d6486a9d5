// SHA-1 against the standard's vectors and block boundaries, and blob ids
// against `git hash-object`.
#include "review/sha1.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "test_util.h"

namespace {

// Shared by both tables: digest holds the plain SHA-1 in one and the git blob id in the other.
// message is a std::string, so it can carry NUL bytes and its own length.
struct sha1_case {
  std::string message;
  const char* digest;
};

TEST(Sha1, KnownVectors) {
  // Padding adds one byte and an eight-byte length. 55 bytes therefore fill one block exactly (55
  // + 1 + 8 = 64) and 56 spill into a second; 119 and 120 do the same at two blocks.
  const sha1_case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // Where the padding and the length fall at a block's end or beyond it.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const sha1_case& c : cases)
    EXPECT_EQ(sha1_hex(c.message), c.digest) << c.message.size() << " bytes";
}

// The same digest whatever pieces the bytes come in.
TEST(Sha1, PiecesMakeTheSameDigest) {
  std::string message;
  // The cast wraps at 256, so the 300 bytes include NUL and values above 127, and they end partway
  // through a fifth block.
  for (int i = 0; i < 300; ++i) message.push_back(static_cast<char>(i * 7));
  const std::string whole = sha1_hex(message);
  // Sizes below, at and just above 64 leave the context's partial block at different fill levels
  // between updates; 299 leaves a single byte for the second call.
  for (size_t piece : {1, 3, 55, 63, 64, 65, 128, 299}) {
    sha1_context ctx;
    // substr clamps at the end, so a last short piece needs no special case: 128 gives 128, 128
    // and 44.
    for (size_t at = 0; at < message.size(); at += piece)
      sha1_update(&ctx, std::string_view(message).substr(at, piece));
    const auto digest = sha1_final(&ctx);
    std::string hex;
    for (uint8_t b : digest) hex += testing_util::fmt("%02x", b);
    EXPECT_EQ(hex, whole) << "pieces of " << piece;
  }
}

// git's own ids; git, where it is installed, says the same.
TEST(GitBlobId, AsGitHashObjectPrints) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: git is no oracle under Wine, which loses its exit code";
#else
  // The explicit lengths keep the bytes after the NUL, where a plain literal would stop.
  const sha1_case cases[] = {
      {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
      {std::string("alpha\0x\n", 8), "0f73f792f5bc2363d91a2c75b2f90dbf2742e2cd"},
      {std::string("beta\0x\n", 7), "f48b505c5f4d9cb8b280c45ff53ab54970e6147e"},
  };
  // Checked before looking for git, so the fixed ids are tested without it too.
  for (const sha1_case& c : cases) EXPECT_EQ(git_blob_id(c.message), c.digest);

  // On CI a missing git fails the test, so the comparison can't quietly drop out there.
  if (access("/usr/bin/git", X_OK) != 0) {
    if (getenv("CI")) FAIL() << "git is missing: .ci/run installs it";
    GTEST_SKIP() << "git is missing";
  }
  testing_util::temp_tree tree;
  std::string big;
  // Adding i / 256 shifts the pattern every 256 bytes, so it doesn't simply repeat.
  for (int i = 0; i < 70000; ++i) big.push_back(static_cast<char>(i * 31 + i / 256));
  // git hashes a header before the content: "blob 57" and a NUL are 8 bytes, so the 57 x's make 65
  // bytes of input.
  for (const std::string& content :
       {std::string("a"), std::string(64 - 7, 'x'), std::string("\0\r\n\xff", 4), big}) {
    testing_util::run_options options;
    options.cwd = tree.root();
    options.binary = "/usr/bin/git";
    options.stdin_bytes = content;
    // Keeps the user's and the system's git settings, and a repository above the tree, from
    // affecting the result.
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
                   {"HOME", tree.root()}, {"GIT_CEILING_DIRECTORIES", tree.root()}};
    const testing_util::run_result r =
        testing_util::run_quob({"hash-object", "--stdin"}, options);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(git_blob_id(content) + "\n", r.out) << content.size() << " bytes";
  }
#endif
}

}  // namespace
