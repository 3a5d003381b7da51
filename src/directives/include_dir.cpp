/*
 * Expands the four directory directives into new collections placed where the directive stood.
 * select_directory reads the argument, checks the include depth, confines the named path and lists
 * its YAML files through list_include_dir. load_listed_files then loads each file in listing order
 * and hands it to a callback: the list form keeps every expanded document, the named form one
 * (stem, first document) pair per file. The merge variants flatten those results, and result_node
 * turns them into a sequence or mapping whose source records the tag and argument. Listing walks
 * depth-first by name and lists each directory once, by file identity.
 */
#include "directives/include_dir.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "directives/file_access.hpp"
#include "directives/include_steps.hpp"
#include "directives/paths.hpp"

namespace ostrevane {
namespace {

constexpr std::string_view kListTag = "!include_dir_list";
constexpr std::string_view kNamedTag = "!include_dir_named";
constexpr std::string_view kMergeListTag = "!include_dir_merge_list";
constexpr std::string_view kMergeNamedTag = "!include_dir_merge_named";
constexpr std::string_view kSecretsFile = "secrets.yaml";

// The length of the stem when `name` is a YAML file name: a non-empty stem,
// then ".yaml" or ".yml" exactly.
std::size_t yaml_stem_length(std::string_view name) noexcept {
  // The last dot splits the name, and the extension must match exactly and case-sensitively:
  // "a.b.yaml" gives stem length 3 ("a.b"), "config.yml" gives 6, while ".yaml" and "x.YAML" both
  // give 0.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 0;
  const std::string_view extension = name.substr(dot + 1);
  return extension == "yaml" || extension == "yml" ? dot : 0;
}

IncludeError unreadable_directory(const FileError& error, const std::string& dir,
                                  const IncludeChain& chain) {
  // A directory that cannot be opened or listed is reported as IncludeNotFound, with the directory
  // as the reported file and the file system's description in the message.
  return make_include_error(IncludeErrorKind::IncludeNotFound,
                            "cannot read directory: " + error.description, dir, chain);
}

// The directive's argument and the files of the directory it names.
struct Selection {
  std::string_view argument;
  std::vector<IncludeDirEntry> entries;
};

Result<Selection, IncludeError> select_directory(IncludeContext& ctx, const YamlNode& node,
                                                 std::string_view tag, const IncludeChain& chain) {
  Selection out;
  out.argument = OSV_TRY(include_tag_argument(ctx, node, tag, chain));
  const std::uint32_t file_id = node.span.file_id;
  OSV_TRY(check_include_depth(ctx, file_id, chain));
  ConfinedPath dir = OSV_TRY(confine_include_path(
      ctx, include_candidate(ctx, file_id, out.argument), out.argument, file_id, chain));
  // A path left unresolved, or one that names no directory, gives an empty selection rather than
  // an error, so the directive expands to an empty collection.
  if (dir.unresolved || !is_directory(dir.path)) return out;
  out.entries = OSV_TRY(list_include_dir(ctx, dir.path, file_id, chain));
  return out;
}

// A new collection where the directive stood, naming it as its source.
YamlNode result_node(NodeList children, bool mapping, const YamlNode& node, std::string_view tag,
                     std::string_view argument) {
  YamlNode out =
      mapping ? YamlNode::mapping(std::move(children)) : YamlNode::sequence(std::move(children));
  place_at(out, node.span);
  out.set_source(directive_source(std::string(tag), std::string(argument)));
  return out;
}

// Loads the files of the directory the directive names, one by one in
// listing order; `take(entry, loaded, chain)` adds what each contributes,
// with the chain its documents expand under. Returns the argument.
template <class Take>
Result<std::string_view, IncludeError> load_listed_files(IncludeContext& ctx, const YamlNode& node,
                                                         std::string_view tag,
                                                         const IncludeChain& chain, Take&& take) {
  Selection selection = OSV_TRY(select_directory(ctx, node, tag, chain));
  for (IncludeDirEntry& entry : selection.entries) {
    // The entry's path is also the argument that messages show, so a failing file is named by its
    // full path, not by the directive's argument.
    LoadedFile loaded =
        OSV_TRY(load_included_file(ctx, entry.path, std::nullopt, entry.path.path, node, chain));
    // The callback gets the chain with one more frame, naming this file and the directive's line,
    // so directives inside the file report where they were included from and count toward the
    // depth limit.
    OSV_TRY(take(entry, loaded, chain_with(chain, entry.path.path, node.span.line)));
  }
  return selection.argument;
}

// Every document of every listed file, expanded.
Result<NodeList, IncludeError> list_documents(IncludeContext& ctx, const YamlNode& node,
                                              const IncludeChain& chain,
                                              std::string_view& argument) {
  NodeList items;
  argument = OSV_TRY(load_listed_files(
      ctx, node, kListTag, chain,
      [&](IncludeDirEntry&, LoadedFile& loaded,
          const IncludeChain& inner) -> Result<void, IncludeError> {
        for (YamlNode& document : loaded.documents) {
          // Each document of a multi-document file becomes its own item, in file order.
          items.push_back(OSV_TRY(expand_config_tags_guarded(std::move(document), ctx, inner)));
        }
        return {};
      }));
  return items;
}

// One (stem, first document) pair per listed file, keys and values
// interleaved.
Result<NodeList, IncludeError> named_documents(IncludeContext& ctx, const YamlNode& node,
                                               const IncludeChain& chain,
                                               std::string_view& argument) {
  NodeList pairs;
  argument =
      OSV_TRY(load_listed_files(ctx, node, kNamedTag, chain,
                                [&](IncludeDirEntry& entry, LoadedFile& loaded,
                                    const IncludeChain& inner) -> Result<void, IncludeError> {
                                  YamlNode value;
                                  // A file with no documents still contributes a key; its value is
                                  // an empty mapping placed at the directive.
                                  if (!loaded.documents.empty()) {
                                    value = OSV_TRY(expand_config_tags_guarded(
                                        std::move(loaded.documents.front()), ctx, inner));
                                  } else {
                                    value = YamlNode::mapping({});
                                    place_at(value, node.span);
                                  }
                                  // The key stands at the very start of its own file.
                                  YamlNode key = YamlNode::scalar(std::move(entry.stem));
                                  place_at(key, Span{0, loaded.id, 0, 0});
                                  pairs.push_back(std::move(key));
                                  pairs.push_back(std::move(value));
                                  return {};
                                }));
  return pairs;
}

}  // namespace

Result<std::vector<IncludeDirEntry>, IncludeError> list_include_dir(IncludeContext& ctx,
                                                                    const std::string& dir,
                                                                    std::uint32_t file_id,
                                                                    const IncludeChain& chain) {
  std::vector<IncludeDirEntry> entries;
  // Used as a stack: the last directory pushed is the next one listed.
  std::vector<std::string> pending{dir};
  // A link to an ancestor would otherwise bring its directory back without
  // end; each directory is listed once, wherever it is met first.
  std::unordered_set<FileIdentity, FileIdentityHash> listed;
  while (!pending.empty()) {
    // The path is moved out before pop_back, because popping destroys the element.
    const std::string current = std::move(pending.back());
    pending.pop_back();
    Result<OpenedFile, FileError> file = ctx.open_confined_directory(current);
    if (!file) return std::unexpected(unreadable_directory(file.error(), current, chain));
    Result<OpenedDirectory, FileError> opened = OpenedDirectory::open(std::move(*file));
    if (!opened) return std::unexpected(unreadable_directory(opened.error(), current, chain));
    // The identity is checked only after a successful open, so a directory reached again through a
    // link is opened but not listed a second time.
    if (!listed.insert(opened->identity()).second) continue;

    std::vector<DirectoryEntry> listing = opened->read_entries();
    // Sorting by the bytes of the name makes the order independent of the file system: entries
    // returned as "b.yaml", "a.yaml" are taken as a, then b.
    std::sort(listing.begin(), listing.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    std::vector<std::string> subdirectories;
    for (const DirectoryEntry& entry : listing) {
      const std::string& name = entry.name;
      // Names starting with a dot are skipped, files and directories alike.
      if (name.starts_with('.')) continue;
      const EntryKind kind = opened->entry_kind(entry);
      // Without the recursive switch, subdirectories are dropped and only the named directory's
      // own files count.
      if (kind.type == EntryType::Directory && !ctx.include_dir_recursive) continue;
      const std::size_t stem = yaml_stem_length(name);
      // A non-directory needs a YAML stem. secrets.yaml is left out only while the secrets
      // directive is on; with it off, the file is listed like any other YAML file.
      if (kind.type != EntryType::Directory &&
          (stem == 0 || (ctx.secrets && name == kSecretsFile))) {
        continue;
      }
      // `current` is canonical and confined, and a name holds no "/": an
      // entry that is no link is already its own canonical path. Only links
      // need resolving and confining; the open beneath the root refuses any
      // link that appears after this look.
      std::string path = join_path(current, name);
      ConfinedPath confined{std::move(path), std::nullopt};
      if (kind.link) {
        confined = OSV_TRY(confine_include_path(ctx, confined.path, confined.path, file_id, chain));
      }
      confined.listed_as_secrets = name == kSecretsFile;
      // Subdirectories are held back until the loop ends, so all files of the current directory
      // come before anything found below it.
      if (kind.type == EntryType::Directory) {
        subdirectories.push_back(std::move(confined.path));
        continue;
      }
      // The stem keeps no extension, and utf8_lossy makes it UTF-8 text, because the name is raw
      // bytes from the file system.
      entries.push_back(
          IncludeDirEntry{utf8_lossy(std::string_view(name).substr(0, stem)), std::move(confined)});
    }
    // The first subdirectory by name is listed next.
    for (auto it = subdirectories.rbegin(); it != subdirectories.rend(); ++it) {
      // Subdirectories "a" and "b" are pushed as b, then a, so a and all its descendants are
      // listed before b.
      pending.push_back(std::move(*it));
    }
  }
  return entries;
}

Result<YamlNode, IncludeError> expand_include_dir_list(IncludeContext& ctx, const YamlNode& node,
                                                       const IncludeChain& chain) {
  std::string_view argument;
  NodeList items = OSV_TRY(list_documents(ctx, node, chain, argument));
  // The boolean false selects a sequence, holding one item per document.
  return result_node(std::move(items), false, node, kListTag, argument);
}

Result<YamlNode, IncludeError> expand_include_dir_named(IncludeContext& ctx, const YamlNode& node,
                                                        const IncludeChain& chain) {
  std::string_view argument;
  NodeList pairs = OSV_TRY(named_documents(ctx, node, chain, argument));
  // The boolean true selects a mapping built from the interleaved stem keys and values; with
  // recursion, one stem in two directories yields two pairs with the same key.
  return result_node(std::move(pairs), true, node, kNamedTag, argument);
}

Result<YamlNode, IncludeError> expand_include_dir_merge_list(IncludeContext& ctx,
                                                             const YamlNode& node,
                                                             const IncludeChain& chain) {
  std::string_view argument;
  NodeList documents = OSV_TRY(list_documents(ctx, node, chain, argument));
  NodeList items;
  // This is only a lower bound: a spliced sequence adds one item per element.
  items.reserve(documents.size());
  for (YamlNode& document : documents) {
    // A sequence document is spliced in item by item, while any other document is appended whole:
    // files holding [1, 2] and 3 give [1, 2, 3].
    if (document.kind() == NodeKind::Sequence) {
      for (YamlNode& item : document.items()) items.push_back(std::move(item));
    } else {
      items.push_back(std::move(document));
    }
  }
  return result_node(std::move(items), false, node, kMergeListTag, argument);
}

Result<YamlNode, IncludeError> expand_include_dir_merge_named(IncludeContext& ctx,
                                                              const YamlNode& node,
                                                              const IncludeChain& chain) {
  std::string_view argument;
  NodeList named = OSV_TRY(named_documents(ctx, node, chain, argument));
  NodeList pairs;
  // The values of the interleaved pairs sit at the odd indices, and the stem keys at the even ones
  // are discarded.
  for (std::size_t i = 1; i < named.size(); i += 2) {
    YamlNode& value = named[i];
    // Values that are not mappings are dropped, and the children of the rest are appended as they
    // stand: {x: 1} and {y: 2} give {x: 1, y: 2}, with no merging of repeated keys here.
    if (value.kind() != NodeKind::Mapping) continue;
    for (YamlNode& child : value.edit_children()) pairs.push_back(std::move(child));
  }
  return result_node(std::move(pairs), true, node, kMergeNamedTag, argument);
}

}  // namespace ostrevane
