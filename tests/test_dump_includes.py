"""dump_includes and dump_includes_map: the texts of the included files, before
and after edits, the files written, and every refusal with its exact text."""
import os
import pathlib

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _ostrevane as m
import ostrevane as o
from ostrevane.exceptions import OstrevaneIncludeError
from write_back_tree import (APP, DB, DIRECTIVES, ENV_NAME, RT, TWICE_ROADS, WriteBackTree,
                             check_conflict, edit, needs_hooks, write_twice_road)


@pytest.fixture
def tree(tmp_path):
    return WriteBackTree(tmp_path)


def test_the_map_holds_every_included_file_as_it_was_read(tree):
    doc = tree.load_main()
    result = o.dump_includes_map(doc)
    assert result == {tree.path("app.yaml"): APP.encode(), tree.path("sub/db.yaml"): DB.encode()}
    # Document order, whatever the hashing.
    assert list(result) == [tree.path("app.yaml"), tree.path("sub/db.yaml")]
    assert all(type(k) is str and type(v) is bytes for k, v in result.items())


@needs_hooks
def test_an_edit_re_emits_only_its_own_file(tree):
    doc = tree.load_main()
    edit(doc, ["app", "db", "user"], text="root")
    edit(doc, ["name"], text="not in the map")
    assert o.dump_includes_map(doc) == {
        tree.path("app.yaml"): APP.encode(),
        tree.path("sub/db.yaml"): b"host: localhost\nuser: root\n",
    }
    edit(doc, ["app", "port"], text="1")
    # The outer file is written again with the inner include as its directive.
    assert o.dump_includes_map(doc)[tree.path("app.yaml")] == (
        b"# app settings\nport: 1  # the port\ndb: !include sub/db.yaml\n")


@needs_hooks
def test_dump_includes_writes_every_included_file(tree):
    doc = tree.load_main()
    edit(doc, ["app", "db", "host"], text="h")
    before = {n: tree.inode(n) for n in ("main.yaml", "app.yaml", "sub/db.yaml")}
    assert o.dump_includes(doc) is None
    assert tree.read("app.yaml") == APP.encode()
    assert tree.read("sub/db.yaml") == b"host: h\nuser: admin\n"
    # Unchanged files are rewritten too, with their stored text; the main
    # file never.
    assert tree.inode("app.yaml") != before["app.yaml"]
    assert tree.inode("main.yaml") == before["main.yaml"]
    assert tree.leftovers() == []


def test_include_dir_is_accepted_and_has_no_effect(tree):
    doc = tree.load_main()
    os.makedirs(tree.path("elsewhere"))
    assert o.dump_includes(doc, include_dir=tree.path("elsewhere")) is None
    assert o.dump_includes(doc, include_dir=pathlib.Path(tree.path("elsewhere"))) is None
    assert os.listdir(tree.path("elsewhere")) == []
    with pytest.raises(TypeError) as info:
        o.dump_includes(doc, include_dir=b"x")
    assert info.value.__notes__ == ["while processing 'include_dir'"]


@pytest.mark.parametrize("function", [o.dump_includes, o.dump_includes_map])
def test_a_document_without_includes_is_refused(function):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    with pytest.raises(ValueError) as info:
        function(doc)
    assert type(info.value) is ValueError
    assert str(info.value) == "document was not loaded with OPT_INCLUDES; nothing to write back"


def test_another_directive_option_gives_a_file_table_without_includes():
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP | o.OPT_ENV_VAR)
    assert o.dump_includes_map(doc) == {}
    assert o.dump_includes(doc) is None


@pytest.mark.parametrize("function", [o.dump_includes, o.dump_includes_map])
@pytest.mark.parametrize("arg,name", [("a: 1", "str"), ({}, "dict"), (None, "NoneType")])
def test_doc_must_be_a_document(function, arg, name):
    with pytest.raises(TypeError) as info:
        function(arg)
    assert str(info.value) == f"'{name}' object is not an instance of 'OstrevaneDocument'"
    assert info.value.__notes__ == ["while processing 'doc'"]


def test_directory_includes_give_no_entries(tree):
    tree.write("d/one.yaml", "v: 1\n")
    tree.write("main.yaml", "l: !include_dir_list d\nn: !include_dir_named d\n")
    doc = tree.load_main()
    assert o.dump_includes_map(doc) == {}


@pytest.fixture
def twice(tree, request):
    return write_twice_road(tree, getattr(request, "param", "direct"))


def test_a_file_included_twice_unchanged_is_listed_once(twice):
    doc = twice.load_main()
    assert o.dump_includes_map(doc) == {twice.path("sub/db.yaml"): DB.encode()}


# Mend (through m1.yaml or m2.yaml): the file was written with the edit of
# one place, and the other place read it at the next load.
@needs_hooks
@pytest.mark.parametrize("function", [o.dump_includes, o.dump_includes_map])
@pytest.mark.parametrize("twice", list(TWICE_ROADS), indirect=True)
@pytest.mark.parametrize("place", ["a", "b"])
def test_a_file_included_twice_and_edited_at_one_place_conflicts(twice, function, place):
    doc = twice.load_main()
    edit(doc, [place, "host"], text="other")
    before = twice.inode("sub/db.yaml")
    with pytest.raises(OstrevaneIncludeError) as info:
        function(doc)
    check_conflict(info.value, twice.path("sub/db.yaml"))
    assert twice.inode("sub/db.yaml") == before


@needs_hooks
def test_an_unwritable_file_stops_the_loop(tree):
    doc = tree.load_main()
    edit(doc, ["app", "db", "host"], text="h")
    os.rename(tree.path("sub"), tree.path("moved"))
    with pytest.raises(ValueError) as info:
        o.dump_includes(doc)
    assert type(info.value) is ValueError
    assert str(info.value) == (f"cannot write {tree.path('sub/db.yaml')}: "
                               "No such file or directory (os error 2)")
    # app.yaml came first and stays replaced.
    assert tree.read("app.yaml") == APP.encode()
    assert tree.leftovers() == []


@needs_hooks
def test_a_directory_swapped_for_a_link_is_refused(tree):
    doc = tree.load_main()
    os.makedirs(tree.path("elsewhere"))
    os.rename(tree.path("sub"), tree.path("sub.real"))
    os.symlink(tree.path("elsewhere"), tree.path("sub"))
    with pytest.raises(ValueError) as info:
        o.dump_includes(doc)
    assert str(info.value) == (f"cannot write {tree.path('sub/db.yaml')}: "
                               "Not a directory (os error 20)")
    assert os.listdir(tree.path("elsewhere")) == []


@needs_hooks
def test_a_failed_flush_leaves_the_file_as_it_was(tree):
    doc = tree.load_main()
    before = tree.read("app.yaml")
    m._fail_next_write_for_test("fsync", 5)
    with pytest.raises(ValueError) as info:
        o.dump_includes(doc)
    assert str(info.value) == (f"cannot write {tree.path('app.yaml')}: "
                               "Input/output error (os error 5)")
    assert tree.read("app.yaml") == before
    assert tree.leftovers() == []


@pytest.fixture
def directives(tree, monkeypatch):
    monkeypatch.setenv(ENV_NAME, "from-env")
    return tree.add_directive_files("m: !include middle.yaml\n"
                                    "s: !include sec_mid.yaml\n"
                                    "v: !env_var OSV_WB_VALUE\n"
                                    "l: !include_dir_merge_list d\n")


def test_directive_files_are_given_back_as_directives(directives):
    doc = directives.load_main(option=DIRECTIVES)
    assert o.dump_includes_map(doc) == {
        directives.path("middle.yaml"): b"!include third.yaml\n",
        # The file the middle file includes, as every included file.
        directives.path("third.yaml"): b"deep: 1\n",
        directives.path("sec_mid.yaml"): b"!secret token\n",
    }


@needs_hooks
@pytest.mark.parametrize("function", [o.dump_includes, o.dump_includes_map])
@pytest.mark.parametrize("path,tag,holder", [
    (["s"], "!secret", "sec_mid.yaml"),
    (["v"], "!env_var", "main.yaml"),
    (["l", 0, "v"], "!include_dir_merge_list", "main.yaml"),
])
def test_edits_no_file_can_hold_are_refused(directives, function, path, tag, holder):
    # Mends: the expanded content (a secret, a variable, a third file) was
    # written into the middle file, or the edit was dropped with success.
    doc = directives.load_main(option=DIRECTIVES)
    edit(doc, path, text="leaked")
    before = {n: directives.inode(n) for n in ("middle.yaml", "sec_mid.yaml")}
    with pytest.raises(OstrevaneIncludeError) as info:
        function(doc)
    held_in = directives.path(holder)
    assert str(info.value) == f"edits inside '{tag}' content cannot be written back in {held_in}"
    assert info.value.file == held_in
    assert before == {n: directives.inode(n) for n in ("middle.yaml", "sec_mid.yaml")}


# The lines above the first key of a secret's content are the directive's
# own, written in the file holding it.
def test_a_comment_above_a_secrets_first_key_is_the_directives(directives):
    directives.write("secrets.yaml", "token: s3cret\nst: {a: 1, b: [2]}\n")
    directives.write("main.yaml", "st: !secret st\nplain: 1\n")
    doc = directives.load_main(option=DIRECTIVES)
    doc.node["st"]["a"].comment_before = "above"
    assert doc.save() == [directives.path("main.yaml")]
    again = directives.load_main(option=DIRECTIVES)
    assert again.node["st"]["a"].comment_before == "above"
    assert again.to_dict() == {"st": {"a": 1, "b": [2]}, "plain": 1}


# An included file whose whole content was an "!include" of another file
# keeps its text; the content is the other file's, written there. (The edit
# was refused: it could never be written.)
def test_an_assignment_below_an_include_of_an_include_is_the_innermost_files(directives):
    doc = directives.load_main(option=DIRECTIVES)
    doc["m"]["deep"] = 2
    written = o.dump_includes_map(doc)
    assert written[directives.path("middle.yaml")] == b"!include third.yaml\n"
    assert written[directives.path("third.yaml")] == b"deep: 2\n"
    o.dump_includes(doc)
    assert directives.read("third.yaml") == b"deep: 2\n"
    assert directives.read("middle.yaml") == b"!include third.yaml\n"


@pytest.mark.parametrize("function", [o.dump_includes, o.dump_includes_map])
def test_upgrade_marks_in_directory_content_count_as_edits(tree, function):
    # Dropping them would change what the listed files mean at the next load.
    tree.write("d/flags.yaml", "on: yes\n")
    tree.write("main.yaml", "l: !include_dir_named d\nplain: !include sub/db.yaml\n")
    doc = tree.load_main(option=RT | o.OPT_UPGRADE_1_1)
    with pytest.raises(OstrevaneIncludeError) as info:
        function(doc)
    assert str(info.value) == (f"edits inside '!include_dir_named' content cannot be written "
                               f"back in {tree.path('main.yaml')}")
    tree.write("d/flags.yaml", "flag: true\n")
    doc = tree.load_main(option=RT | o.OPT_UPGRADE_1_1)
    assert o.dump_includes_map(doc) == {tree.path("sub/db.yaml"): DB.encode()}


# Lines of an included file: comments, blank lines and plain pairs written
# with odd spacing, all of which an unchanged file must keep.
file_lines = st.lists(st.one_of(
    st.from_regex(r"# [a-z ]{0,12}", fullmatch=True),
    st.just(""),
    st.from_regex(r"k[a-z]{0,5}: {1,3}[0-9a-z]{1,6}( {1,3}# [a-z]{0,6})?", fullmatch=True),
), max_size=8)


@settings(max_examples=40, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(first=file_lines, second=file_lines)
def test_unchanged_files_come_back_byte_for_byte(tmp_path_factory, first, second):
    tree = WriteBackTree(tmp_path_factory.mktemp("prop"))
    texts = {"one.yaml": "\n".join(first) + "\n", "sub/two.yaml": "\n".join(second)}
    for name, text in texts.items():
        tree.write(name, text)
    tree.write("main.yaml", "a: !include one.yaml\nb: !include sub/two.yaml\n")
    doc = tree.load_main()
    expected = {tree.path(n): t.encode() for n, t in texts.items()}
    assert o.dump_includes_map(doc) == expected
    o.dump_includes(doc)
    assert {tree.path(n): tree.read(n) for n in texts} == expected
    assert doc.save() == []


# ---------------------------------------------------------------------------
# Through the public editing members


def test_an_assignment_re_emits_its_file(tree):
    doc = tree.load_main()
    doc["app"]["db"]["user"] = "root"
    assert o.dump_includes_map(doc) == {
        tree.path("app.yaml"): APP.encode(),
        tree.path("sub/db.yaml"): b"host: localhost\nuser: root\n",
    }
    o.dump_includes(doc)
    assert tree.read("sub/db.yaml") == b"host: localhost\nuser: root\n"


# Content that a secret or a directory include produced, directly and as the
# whole content of a middle file: no file holds it.
UNWRITTEN_MAIN = ("l: !include_dir_merge_list d\n"
                  "st: !secret st\n"
                  "named: !include_dir_named dn\n"
                  "listed: !include_dir_list dn\n"
                  "merged: !include_dir_merge_named dn\n"
                  "ms: !include sec_map_mid.yaml\n"
                  "md: !include dir_mid.yaml\n"
                  "mdd: !include mid_of_mid.yaml\n"
                  "plain: 1\n")


def set_value(node, value, name="value"):
    setattr(node, name, value)


@pytest.mark.parametrize("assign,tag,holder", [
    (lambda doc: doc["l"][0].__setitem__("v", 2), "!include_dir_merge_list", "main.yaml"),
    (lambda doc: doc["l"][0].__delitem__("v"), "!include_dir_merge_list", "main.yaml"),
    (lambda doc: doc["l"].__setitem__(0, 2), "!include_dir_merge_list", "main.yaml"),
    (lambda doc: doc["l"].__delitem__(0), "!include_dir_merge_list", "main.yaml"),
    (lambda doc: doc["st"].__setitem__("new", 2), "!secret", "main.yaml"),
    (lambda doc: doc["st"].__delitem__("a"), "!secret", "main.yaml"),
    (lambda doc: doc["st"]["b"].__setitem__(0, 3), "!secret", "main.yaml"),
    (lambda doc: set_value(doc.node["st"]["a"], 5), "!secret", "main.yaml"),
    (lambda doc: doc["named"].__setitem__("one", 2), "!include_dir_named", "main.yaml"),
    (lambda doc: doc["named"]["one"].__setitem__("w", 2), "!include_dir_named", "main.yaml"),
    (lambda doc: set_value(doc.node["named"]["one"]["w"], 5), "!include_dir_named", "main.yaml"),
    (lambda doc: doc["listed"][0].__setitem__("w", 2), "!include_dir_list", "main.yaml"),
    (lambda doc: doc["merged"].__delitem__("w"), "!include_dir_merge_named", "main.yaml"),
    (lambda doc: doc["ms"].__setitem__("a", 2), "!secret", "sec_map_mid.yaml"),
    (lambda doc: set_value(doc.node["ms"]["b"][0], 5), "!secret", "sec_map_mid.yaml"),
    (lambda doc: doc["md"]["one"].__delitem__("w"), "!include_dir_named", "dir_mid.yaml"),
    (lambda doc: doc["mdd"].__setitem__("one", 1), "!include_dir_named", "dir_mid.yaml"),
    # A document of its own: the view's edits follow the same rule.
    (lambda doc: doc["st"]["b"].__delitem__(0), "!secret", "main.yaml"),
    # Comments of the content (not of the directive's own lines).
    (lambda doc: set_value(doc.node["st"]["a"], "c", "comment"), "!secret", "main.yaml"),
    (lambda doc: set_value(doc.node["st"]["b"], "c", "comment_before"), "!secret", "main.yaml"),
    (lambda doc: set_value(doc.node["named"]["one"], "c", "comment_after"), "!include_dir_named",
     "main.yaml"),
    (lambda doc: set_value(doc.node["md"]["one"]["w"], "c", "comment"), "!include_dir_named",
     "dir_mid.yaml"),
    # Aliases of the content.
    (lambda doc: doc.node["named"]["two"]["r"].make_alias("x"), "!include_dir_named", "main.yaml"),
    (lambda doc: doc.node["listed"][1]["q"].detach(), "!include_dir_list", "main.yaml"),
])
def test_assignments_no_file_can_hold_are_refused(directives, assign, tag, holder):
    # Mends: the assignment was accepted and then refused by every save, so
    # the document's other edits could never be saved either.
    directives.write("secrets.yaml", "token: s3cret\nst: {a: 1, b: [2]}\n")
    directives.write("dn/one.yaml", "w: 1\n")
    directives.write("dn/two.yaml", "p: &x 1\nq: *x\nr: 2\n")
    directives.write("sec_map_mid.yaml", "!secret st\n")
    directives.write("dir_mid.yaml", "!include_dir_named dn\n")
    directives.write("mid_of_mid.yaml", "!include dir_mid.yaml\n")
    directives.write("main.yaml", UNWRITTEN_MAIN)
    doc = directives.load_main(option=DIRECTIVES)
    values = doc.to_dict()
    with pytest.raises(OstrevaneIncludeError) as info:
        assign(doc)
    assert type(info.value) is OstrevaneIncludeError
    assert str(info.value) == (f"edits inside '{tag}' content cannot be written back "
                               f"in {directives.path(holder)}")
    assert info.value.file == directives.path(holder)
    assert doc.to_dict() == values
    # The document stays saveable.
    doc["plain"] = 2
    o.dump_includes_map(doc)
    o.dump_includes(doc)
    assert doc.save() == [directives.path("main.yaml")]
    assert directives.read("main.yaml") == UNWRITTEN_MAIN.replace("plain: 1", "plain: 2").encode()
    again = directives.load_main(option=DIRECTIVES)
    assert again.to_dict() == {**values, "plain": 2}


# An included file edited through the document that includes it follows the
# same rules as a document of its own: its "..." and the comment lines above
# it stay, and an explicit key keeps the comments on its "?" and ":" lines
# when the entry after it is deleted, at the root and below.
@pytest.mark.parametrize("text, path, written", [
    ("x: 1\nz: 2\n# e\n...\n", ["a"], "x: 1\n# e\n...\n"),
    ("x: 1\nz: 2\n# e\n...\n# after\n---\nother: 1\n", ["a"],
     "x: 1\n# e\n...\n# after\n---\nother: 1\n"),
    ("? k # ck\n: # cv\nz: 2\n", ["a"], "? k # ck\n: # cv\n"),
    ("m:\n  ? k # ck\n  : # cv\n  z: 2\n", ["a", "m"], "m:\n  ? k # ck\n  : # cv\n"),
    ("- ? k # ck\n  : # cv\n  z: 2\n", ["a", 0], "- ? k # ck\n  : # cv\n"),
])
def test_an_included_file_edited_takes_away_only_its_own_text(tmp_path, text, path, written):
    (tmp_path / "inc.yaml").write_text(text)
    doc = o.loads("a: !include inc.yaml\nb: 1\n", option=RT | o.OPT_INCLUDES,
                  include_dir=str(tmp_path))
    target = doc
    for step in path:
        target = target[step]
    del target["z"]
    out = o.dump_includes_map(doc)[os.path.join(os.path.realpath(tmp_path), "inc.yaml")]
    assert out.decode() == written
    assert doc.to_yaml() == b"a: !include inc.yaml\nb: 1\n"


# A document whose root is an included file keeps its own directives,
# markers, "...", byte-order mark and the empty documents around it, and the
# file its own: an edit of either writes each where it stood. (The file's
# %YAML directive was written into the including stream, changing how its
# other documents read, and the stream's own directive, "...", byte-order
# mark and empty documents were dropped.)
@pytest.mark.parametrize("main, included", [
    ("%YAML 1.1\n--- !include inc.yaml\n---\nz: 017\nw: 1\n", "k: 1\n"),
    ("!include inc.yaml\n---\nz: 017\nw: 1\n", "%YAML 1.1\n---\nk: 017\n...\n# end\n"),
    ("!include inc.yaml\n---\nz: 017\nw: 1\n", "\ufeff--- # top\nk: 1\n...\n"),
    ("\ufeff!include inc.yaml\n# c3\n...\n---\nz: 017\nw: 1\n", "k: 1\n"),
    ("---\n# e\n---\n!include inc.yaml\n...\n# after\n---\nz: 017\nw: 1\n---\n# e2\n",
     "%TAG !e! tag:e.com,2000:\n---\nk: !e!x 1\n"),
])
@pytest.mark.parametrize("edited", ["stream", "file"])
def test_an_included_root_and_its_file_keep_their_own_document_lines(tmp_path, main, included,
                                                                       edited):
    (tmp_path / "inc.yaml").write_text(included, encoding="utf-8")
    path = os.path.join(os.path.realpath(tmp_path), "inc.yaml")

    def load(text):
        return o.loads(text, option=RT | o.OPT_INCLUDES, include_dir=str(tmp_path))

    def edit_once(doc):
        if edited == "stream":
            doc[len(doc) - 1]["w"] = 2
        else:
            doc[0]["k"] = 2

    before = o.loads_all(main.replace("!include inc.yaml", "{}"))
    doc = load(main)
    edit_once(doc)
    written = doc.to_yaml().decode()
    file_written = o.dump_includes_map(doc)[path].decode()
    after = o.loads_all(written.replace("!include inc.yaml", "{}"))
    if edited == "stream":
        next(v for v in reversed(before) if v)["w"] = 2
        assert file_written == included
    else:
        assert o.loads_all(file_written)[0]["k"] == 2
        assert file_written.startswith(included[:included.index("k:")].replace(" # top", ""))
    assert after == before
    main_lines = [line for line in main.splitlines() if line.startswith(("#", "%", "..."))]
    assert [line for line in written.splitlines() if line.startswith(("#", "%", "..."))] == (
        main_lines)
    assert written.startswith("\ufeff") == main.startswith("\ufeff")
    # The same edit again, on the text written.
    again = load(written)
    edit_once(again)
    assert again.to_yaml().decode() == written


TAGGED_FILES = {
    "inc.yaml": "%TAG !e! tag:e.com,2000:\n---\nk:\n  v: !e!x 1\n",
    "mid.yaml": "%TAG !e! tag:mid,2000:\n---\nb: !include inc.yaml\nw:\n  v: !e!x 2\n",
    "plain.yaml": "k:\n  v: !x 1\n",
    "bare_mid.yaml": "b: !include inc.yaml\n",
}
FROM_INC = b"%TAG !e! tag:e.com,2000:\n---\nv: !e!x 1\n"


# A view's text carries the %TAG directives of the file its node came from,
# wherever the "!include" of that file stands, and no other file's. (Below
# an "!include" that was not the document's root, the file's were left out
# and the text did not load, or the document's own were written instead.)
@pytest.mark.parametrize("main, path, written", [
    ("!include inc.yaml\n", ["k"], FROM_INC),
    ("a: !include inc.yaml\n", ["a", "k"], FROM_INC),
    ("m:\n- x\n- !include inc.yaml\n", ["m", 1, "k"], FROM_INC),
    ("%TAG !e! tag:main,2000:\n---\nq: !e!y 2\na: !include inc.yaml\n", ["a", "k"], FROM_INC),
    ("a: !include bare_mid.yaml\n", ["a", "b", "k"], FROM_INC),
    ("%TAG !e! tag:main,2000:\n---\na: !include mid.yaml\n", ["a", "b", "k"], FROM_INC),
    ("%TAG !e! tag:main,2000:\n---\na: !include mid.yaml\n", ["a", "w"],
     b"%TAG !e! tag:mid,2000:\n---\nv: !e!x 2\n"),
    ("%TAG ! tag:main,2000:\n---\na: !include plain.yaml\n", ["a", "k"], b"v: !x 1\n"),
    ("%TAG ! tag:main,2000:\n--- !include plain.yaml\n", ["k"], b"v: !x 1\n"),
])
def test_a_view_inside_an_included_file_keeps_its_files_tag_directives(tmp_path, main, path,
                                                                         written):
    for name, text in TAGGED_FILES.items():
        (tmp_path / name).write_text(text)
    doc = o.loads(main, option=RT | o.OPT_INCLUDES, include_dir=str(tmp_path))
    view = doc
    for step in path:
        view = view[step]
    assert view.to_yaml() == written
    assert o.loads(written) == {"v": "1" if b"!x 1" in written else "2"}
    # Read and written again, the text comes back unchanged.
    again = o.loads(written, option=RT)
    again.node.comment_before = again.node.comment_before
    assert again.to_yaml() == written
