#pragma once

// The server-side filters that a get or a scan carries. A filter is a tree: its leaves are calls
// such as PrefixFilter('row1'), each made from its name and its textual arguments, and its inner
// nodes combine them (FilterList for AND and OR, SkipFilter, WhileFilter). Every node travels as a
// FilterMsg: its type id as eight lower-case hexadecimal digits, and the encoding of its own
// message.
//
// The arguments stay text until the message is built, so a wrong argument shows only then: the
// build traces why (module LibTableApi) and gives null. A built message is cached on the node and
// reused for every request until its owner releases it. A parent copies its children's messages
// into its own and releases theirs, so that one tree holds a single encoding.
//
// A tree is used by one thread at a time, the one that owns the get or scan it belongs to.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

class FilterMsg;

// The type ids that the language makes without a call.
inline constexpr uint32_t kFilterListTypeId = 0xa42ebf64;
inline constexpr uint32_t kSkipFilterTypeId = 0xf3df8d05;
inline constexpr uint32_t kWhileFilterTypeId = 0xa96ebe5a;

// A type id as it travels: eight lower-case hexadecimal digits.
std::string TypeIdText(uint32_t typeId);

class VornCFilter {
 public:
  // How deep a tree may nest: deeper ones are refused before anything walks them.
  static constexpr uint32_t kMaxDepth = 64;

  virtual ~VornCFilter();
  VornCFilter(const VornCFilter&) = delete;
  VornCFilter& operator=(const VornCFilter&) = delete;

  // A call's filter of the class that `typeId` names, without arguments. Null, and nothing
  // traced, for an id that names no such class: lists, wrappers, comparators and unknown ids.
  static std::unique_ptr<VornCFilter> createFilter(uint32_t typeId);

  // Filters that the language cannot write; each sends an empty message.
  enum class Constant { kKeySampling, kAlwaysFalse, kAlwaysTrue };
  static std::unique_ptr<VornCFilter> createConstantFilter(Constant kind);

  // Cuts the call that starts at `first` out of `text`: its name, the length up to its closing
  // parenthesis and its arguments. Null after tracing why; the parser then reports the position.
  static std::unique_ptr<VornCFilter> extractFilter(std::string_view text, uint32_t first);

  // The node's message, built on the first call and cached; null after tracing the first wrong
  // argument (nothing is cached then, and a later call checks again). Owned by the node.
  FilterMsg* getFilterMsg();

  // Drops the cached message; the next getFilterMsg builds it anew from the arguments.
  void releaseFilterMsg();

  // For filters made by createFilter: appends an argument as written, without quotes.
  void AddArgument(std::string_view bytes) { args_.emplace_back(bytes); }

  std::string_view name() const { return name_; }
  uint32_t typeId() const { return typeId_; }
  const std::vector<std::string>& args() const { return args_; }

  // The characters of the call in its text, from its name through its ')'; 0 for inner nodes.
  uint32_t filterLen() const { return filterLen_; }

  // 0 for a call; for an inner node one more than its deepest child.
  uint32_t depth() const { return depth_; }

  // "Filter: name=...", on standard output.
  void print() const;

 protected:
  VornCFilter(std::string_view name, uint32_t typeId, uint32_t depth = 0);

  // Encodes the node's own message into `state`; false after tracing why.
  virtual bool Encode(std::string* state) = 0;

  // A child's message, copied into a parent's and then released from the child.
  static bool TakeInnerMessage(VornCFilter& child, FilterMsg* into);

 private:
  FilterMsg* serializeProtoBuf(std::string state);

  std::string_view name_;  // static text
  uint32_t typeId_;
  uint32_t depth_;
  uint32_t filterLen_ = 0;
  std::vector<std::string> args_;
  std::unique_ptr<FilterMsg> filterMsg_;
};

// AND or OR over its children, in the order written. Owns them.
class FilterList final : public VornCFilter {
 public:
  static constexpr uint32_t kAnd = 1;  // every child must pass
  static constexpr uint32_t kOr = 2;   // one is enough

  FilterList(uint32_t op, std::vector<std::unique_ptr<VornCFilter>> filters);

  uint32_t op() const { return op_; }
  const std::vector<std::unique_ptr<VornCFilter>>& filters() const { return filters_; }

 private:
  bool Encode(std::string* state) override;

  uint32_t op_;
  std::vector<std::unique_ptr<VornCFilter>> filters_;
};

// A node around one filter, which it owns.
class WrapperFilter : public VornCFilter {
 public:
  const VornCFilter& filter() const { return *filter_; }

 protected:
  WrapperFilter(std::string_view name, uint32_t typeId, std::unique_ptr<VornCFilter> filter);

  // Encodes a message whose only field is the wrapped filter's message.
  template <typename Message>
  bool EncodeAround(std::string* state);

 private:
  std::unique_ptr<VornCFilter> filter_;
};

// SKIP: drops a whole row when a cell of it fails the wrapped filter.
class SkipFilter final : public WrapperFilter {
 public:
  explicit SkipFilter(std::unique_ptr<VornCFilter> filter);

 private:
  bool Encode(std::string* state) override;
};

// WHILE: ends the scan at the first row that fails the wrapped filter.
class WhileFilter final : public WrapperFilter {
 public:
  explicit WhileFilter(std::unique_ptr<VornCFilter> filter);

 private:
  bool Encode(std::string* state) override;
};

// A comparator as a compare filter carries it: its type id and the encoding of its own message
// over one value.
struct Comparator {
  uint32_t typeId;
  std::string serialized;
};

Comparator BinaryComparator(std::string_view value);
Comparator BinaryPrefixComparator(std::string_view value);
Comparator RegexStringComparator(std::string_view value);
Comparator SubstringComparator(std::string_view value);

}  // namespace vorn::fs
