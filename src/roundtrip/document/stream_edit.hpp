// Whole documents of a stream replaced or removed: what doc[i] = value and
// del doc[i] do to a document of several roots.
//
// Input: a document's contents, the number of one of its roots and, for a
// replacement, the new root (converted from Python). Output: the roots
// changed in place, written back so that every other document reads as it
// did:
// - The stream's %YAML directive decides how all of its documents read (the
//   reader looks at the head of the text only, and no later %YAML directive
//   counts). It is the first root's, or stood on an empty first document
//   that loading left out (NodeExtras::version_above_skipped). It therefore
//   stays at the head: a new first root takes it in place of its own %YAML
//   directive, if any, or above the empty documents left out before it, and
//   a stream without one gets none. The lines that stood above it, and the
//   byte-order mark, are the stream's too and stay in front of it; no line
//   of the new first root moves in front of it (with lone CR line ends a
//   comment line before the directive hides it from the reader). So do
//   the "..." lines before the first document (NodeExtras::head_ends),
//   with the lines around them: after one, the stream's %YAML directive
//   leads nothing and is read by no one. %TAG directives are each
//   document's own and stay where they are.
// - A document's "..." and the comment lines above it are that document's
//   (NodeExtras::end_after_foot): they stay when the document after it is
//   replaced or removed.
// - Empty and comment-only documents are left out of the roots when loading
//   (NodeExtras::skipped_documents), so no index reaches them. A root
//   replaced or removed takes away only its own text: those documents
//   around it stay, with their comment lines, where they stood (a removed
//   root's go to the next root, or after the one before when it was last).
// - Removing a root drops the loaded text, which no longer matches the
//   roots though no node says so, and keeps its line break, so that the text
//   written from then on ends its lines as the loaded one did.
// Nothing fails; the index must be that of a root.
#pragma once

#include <cstddef>

#include "roundtrip/document/document_data.hpp"

namespace ostrevane {

// Puts `root` in the place of root `index`, nothing of the old root kept
// but the stream's %YAML directive and the documents left out around it,
// and marks it modified.
void replace_stream_document(DocumentData& data, std::size_t index, YamlNode root);

// Removes root `index` (later roots move down by one).
void remove_stream_document(DocumentData& data, std::size_t index);

}  // namespace ostrevane
