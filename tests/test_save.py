"""OstrevaneDocument.save: which files are written, with what, in which order,
and every refusal, checked on disk under tmp_path. Edits go through the
test-only edit hook (write_back_tree.edit) where no public edit exists."""
import contextlib
import os
import pathlib
import stat
import struct

import pytest

import _ostrevane as m
import ostrevane as o
from ostrevane.exceptions import OstrevaneIncludeError
from write_back_tree import (DIRECTIVES, ENV_NAME, RT, TWICE_ROADS, WriteBackTree, check_conflict,
                             edit, needs_hooks, write_twice_road)


@pytest.fixture
def tree(tmp_path):
    return WriteBackTree(tmp_path)


@contextlib.contextmanager
def process_umask(mask):
    """The process's umask set to `mask` for the block, then put back."""
    previous = os.umask(mask)
    try:
        yield
    finally:
        os.umask(previous)


def snapshot(tree, *names):
    return {n: (tree.read(n), tree.inode(n)) for n in names}


ALL = ("main.yaml", "app.yaml", "sub/db.yaml")

# ---------------------------------------------------------------------------
# Documents without includes


def test_an_unedited_document_writes_nothing(tree):
    doc = o.loads("a: 1  # c\n", option=o.OPT_ROUND_TRIP)
    assert doc.save() == []
    doc.set_origin(tree.path("plain.yaml"))
    assert doc.save() == []
    assert not os.path.exists(tree.path("plain.yaml"))


@needs_hooks
def test_origin_save_as_and_a_second_save(tree):
    p, q = tree.path("p.yaml"), tree.path("q.yaml")
    doc = o.loads("# head\na: 1   # one\nb: [x, y]\n", option=o.OPT_ROUND_TRIP)
    doc.set_origin(p)
    edit(doc, ["a"], text="2")
    assert doc.save() == [p]
    assert tree.read("p.yaml") == b"# head\na: 2   # one\nb: [x, y]\n"
    assert doc.save(q) == [q]
    assert tree.read("q.yaml") == tree.read("p.yaml")
    assert doc.origin == p
    # The file holds the text the document wrote there: a second save
    # writes nothing. (Mend: it wrote the same text again, over whatever
    # another program had made of the file since.)
    before = tree.inode("p.yaml")
    assert doc.save() == []
    assert tree.inode("p.yaml") == before


def test_save_as_of_an_unmodified_document_writes_the_loaded_text(tree):
    text = "a:    1 #  odd   spacing\n\n\nb: 'q'\n"
    doc = o.loads(text, option=o.OPT_ROUND_TRIP)
    assert doc.save(tree.path("copy.yaml")) == [tree.path("copy.yaml")]
    assert tree.read("copy.yaml") == text.encode()


def test_a_text_of_comments_only(tree):
    doc = o.loads("# only a comment\n", option=o.OPT_ROUND_TRIP)
    doc.set_origin(tree.path("c.yaml"))
    assert doc.save() == []
    assert doc.save(tree.path("c.yaml")) == [tree.path("c.yaml")]
    assert tree.read("c.yaml") == b"# only a comment\n"


@needs_hooks
def test_a_main_edit_without_origin_needs_a_path(tree):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    edit(doc, ["a"], text="2")
    with pytest.raises(ValueError) as info:
        doc.save()
    assert type(info.value) is ValueError
    assert str(info.value) == "save() needs a path: this document was not loaded from a file"


@pytest.mark.parametrize("bad,name", [(b"x.yaml", "bytes"), (pathlib.Path("x.yaml"), "PosixPath"),
                                      (3, "int")])
def test_path_must_be_str_or_none(tree, bad, name):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    with pytest.raises(TypeError) as info:
        doc.save(bad)
    assert str(info.value) == f"save() argument 'path' must be str or None, not {name}"
    with pytest.raises(TypeError):
        doc.save(path=bad)
    assert doc.save(path=None) == []


def test_a_failed_write_raises_oserror_with_the_path(tree):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    target = tree.path("missing/dir/x.yaml")
    with pytest.raises(OSError) as info:
        doc.save(target)
    assert type(info.value) is OSError
    assert str(info.value) == f"cannot write {target}: No such file or directory (os error 2)"
    for bad, text in [("", "cannot write a path that ends in `..` or is empty"),
                      (tree.path("x/.."), "cannot write a path that ends in `..` or is empty")]:
        with pytest.raises(OSError) as info:
            doc.save(bad)
        assert str(info.value) == f"cannot write {bad}: {text}"


# ---------------------------------------------------------------------------
# Permissions and temporary files


def test_a_new_file_gets_0666_less_the_umask(tree):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    with process_umask(0o027):
        doc.save(tree.path("new.yaml"))
    assert os.stat(tree.path("new.yaml")).st_mode & 0o7777 == 0o640
    assert tree.leftovers() == []


@needs_hooks
def test_a_private_file_stays_private(tree):
    # Mend: the replaced file used to get 0o666 less the umask.
    os.chmod(tree.path("sub/db.yaml"), 0o600)
    os.chmod(tree.path("main.yaml"), 0o640)
    doc = tree.load_main()
    edit(doc, ["app", "db", "user"], text="root")
    edit(doc, ["name"], text="x")
    assert doc.save() == [tree.path("sub/db.yaml"), tree.path("main.yaml")]
    assert os.stat(tree.path("sub/db.yaml")).st_mode & 0o7777 == 0o600
    assert os.stat(tree.path("main.yaml")).st_mode & 0o7777 == 0o640


@needs_hooks
@pytest.mark.parametrize("road", ["save", "dump_includes"])
@pytest.mark.parametrize("old_mode,umask,expected", [
    (0o600, 0o022, 0o600),
    (0o640, 0o022, 0o640),
    (0o644, 0o077, 0o644),
    (None, 0o022, 0o644),
    (None, 0o077, 0o600),
])
def test_the_new_content_is_written_under_the_final_mode(tree, road, old_mode, umask, expected):
    # Mend: the temporary file was created 0o666 less the umask, filled, and
    # only then given the old file's mode, so a private file's new content
    # sat for a while in a file that other users could open. The hook reads
    # the mode of each temporary file as its first byte is written.
    names = ["main.yaml"] if road == "save" else ["app.yaml", "sub/db.yaml"]
    doc = tree.load_main()
    for name in names:
        if old_mode is None:
            os.remove(tree.path(name))
        else:
            os.chmod(tree.path(name), old_mode)
    # The document is tied to the files it read: a removed one is not
    # written again unless the document is tied anew, which set_origin does
    # for the main file (to nothing: a new file); an included file stays
    # tied to the removed one, and dump_includes refuses to write it.
    refused = old_mode is None and road == "dump_includes"
    if old_mode is None and road == "save":
        doc.set_origin(tree.path("main.yaml"))
    with process_umask(umask):
        try:
            m._watch_write_modes_for_test(True)
            if road == "save":
                edit(doc, ["name"], text="changed")
                assert doc.save() == [tree.path("main.yaml")]
            elif refused:
                with pytest.raises(ValueError, match="the file was removed or renamed since"):
                    o.dump_includes(doc)
            else:
                o.dump_includes(doc)
        finally:
            modes = m._watch_write_modes_for_test(False)
    if refused:
        assert modes == [] and not any(os.path.exists(tree.path(n)) for n in names)
        return
    assert modes == [expected] * len(names)
    for name in names:
        assert os.stat(tree.path(name)).st_mode & 0o7777 == expected
    assert tree.leftovers() == []


# ---------------------------------------------------------------------------
# Owner, group and links: a save never widens who may read or write a file

needs_root = pytest.mark.skipif(os.geteuid() != 0,
                                reason="giving files to other owners and groups needs root")

# A setgid directory whose group a new file would take.
DIR_GROUP = 100
OTHER_USER = 4242


def make_setgid(tree, mode=0o2775):
    for d in (tree.root, tree.path("sub"), tree.path("real")):
        os.makedirs(d, exist_ok=True)
        os.chown(d, 0, DIR_GROUP)
        os.chmod(d, mode)


def owner(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid, st.st_mode & 0o7777


def set_owner(path, uid, gid, mode):
    os.chown(path, uid, gid)
    os.chmod(path, mode)


# How the files are written: the main file through set_origin, an included
# file, every included file, the first document of loads_all, a save-as
# over an existing file. Each gives (files it writes, a call that writes).
def save_road(tree, road):
    if road == "loads_all":
        # loads_all reads no directive: main.yaml's are tagged values here.
        doc = o.loads_all(tree.read("main.yaml").decode(), option=o.OPT_ROUND_TRIP)[0]
        doc.set_origin(tree.path("main.yaml"))
        doc["name"] = "changed"
        return ["main.yaml"], doc.save
    doc = tree.load_main()
    if road == "save main":
        doc["name"] = "changed"
        return ["main.yaml"], doc.save
    if road == "save included":
        doc["app"]["port"] = 1
        return ["app.yaml"], doc.save
    if road == "dump_includes":
        return ["app.yaml", "sub/db.yaml"], lambda: o.dump_includes(doc)
    if road == "save both":
        doc["app"]["port"] = 1
        doc["name"] = "changed"
        return ["app.yaml", "main.yaml"], doc.save
    if road == "set_origin respelt late":
        # The first set_origin naming the root_path, spelt another way, ties
        # to the file there at loading, not to what stands there now.
        doc = tree.load_main(origin=False)
        doc["name"] = "changed"

        def tie_and_save():
            doc.set_origin(respelt(tree, road, "main.yaml"))
            return doc.save()
        return ["main.yaml"], tie_and_save
    if road in ("save root_path", "save origin respelt"):
        # The file the text was loaded from, named by save(path): by the
        # root_path the text was loaded with (no set_origin), or by the
        # origin spelt another way.
        if road == "save root_path":
            doc = tree.load_main(origin=False)
        doc["name"] = "changed"
        return ["main.yaml"], lambda: doc.save(respelt(tree, road, "main.yaml"))
    tree.write("other.yaml", "old: 1\n")
    doc["name"] = "changed"
    return ["other.yaml"], lambda: doc.save(tree.path("other.yaml"))


SAVE_ROADS = ["save main", "save included", "dump_includes", "loads_all", "save as"]


RESPELT = {"save origin respelt", "set_origin respelt late"}


def respelt(tree, road, name):
    """The path `road` names the file `name` by."""
    return tree.path(("./" if road in RESPELT else "") + name)


@needs_root
@pytest.mark.parametrize("road", SAVE_ROADS)
@pytest.mark.parametrize("old", [
    (0, 4, 0o640),           # root:adm, beside a setgid folder of another group
    (65534, 65534, 0o640),   # nobody:nogroup, saved by root
    (1234, 5678, 0o600),
    (65534, 4, 0o2640),
])
def test_a_save_keeps_owner_and_group(tree, road, old):
    # Mend: the new file took the process's owner and the folder's group,
    # so an adm-only file became readable by the folder's group and
    # nobody's file was taken from nobody.
    make_setgid(tree)
    names, write = save_road(tree, road)
    for name in names:
        set_owner(tree.path(name), *old)
    write()
    for name in names:
        assert owner(tree.path(name)) == old
    assert tree.leftovers() == []


@pytest.fixture
def shared_tree():
    # A tree another user may reach: pytest's own folders are private.
    import shutil
    import tempfile
    base = tempfile.mkdtemp(dir="/tmp")
    os.chmod(base, 0o755)
    try:
        yield WriteBackTree(base)
    finally:
        shutil.rmtree(base)


def in_child(prepare, call):
    """Runs `prepare()`, then `call`, in a child process; returns what
    `call` raised, as text, or None. A failure of `prepare` skips the test
    with its text: the machine lacks what it needs."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        message = b""
        try:
            prepare()
        except BaseException as e:  # reported to the parent
            message = b"SKIP " + (repr(e).encode() or b"?")
        if not message:
            try:
                call()
            except BaseException as e:  # reported to the parent
                message = repr(e).encode() or b"?"
        os.write(write, message)
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as f:
        message = f.read()
    os.waitpid(pid, 0)
    if message.startswith(b"SKIP "):
        pytest.skip(message[5:].decode())
    return message.decode() or None


def become_other_user():
    os.setgroups([OTHER_USER, 4])
    os.setgid(OTHER_USER)
    os.setuid(OTHER_USER)


def as_other_user(call):
    """Runs `call` in a child process of user OTHER_USER, whose groups are
    its own and adm (4); returns what it raised, as text, or None."""
    return in_child(become_other_user, call)


def hide_proc():
    """This process, in a mount namespace of its own, with an empty /proc."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x20000, 0x4000, 0x40000
    if libc.unshare(clone_newns) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    if libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0:
        raise OSError(ctypes.get_errno(), "making mounts private")
    if libc.mount(b"none", b"/proc", b"tmpfs", 0, None) != 0:
        raise OSError(ctypes.get_errno(), "mounting a tmpfs on /proc")
    assert not os.path.exists("/proc/self/fd")


@needs_root
@pytest.mark.parametrize("road", ["save main", "save included", "dump_includes"])
@pytest.mark.parametrize("old,expected", [
    # The owner keeps the file and its group, where it belongs to that group.
    ((OTHER_USER, 4, 0o640), (OTHER_USER, 4, 0o640)),
    # Not in the group: the folder's group gets nothing, nor do others.
    ((OTHER_USER, 7777, 0o640), (OTHER_USER, DIR_GROUP, 0o600)),
    # Another owner: the saver had the group's bits; the old owner, now in
    # the group or among the others, gets no more than the group had.
    ((65534, 4, 0o664), (OTHER_USER, 4, 0o664)),
    ((65534, 4, 0o640), (OTHER_USER, 4, 0o440)),
    ((65534, 65534, 0o644), (OTHER_USER, DIR_GROUP, 0o444)),
    # A group kept out (0o606): its members must not come back as others.
    ((65534, 65534, 0o606), (OTHER_USER, DIR_GROUP, 0o600)),
    ((65534, 65534, 0o4755), (OTHER_USER, DIR_GROUP, 0o555)),
    # A file the saver may write but not read: whether it had an access
    # list cannot be told, so the saved file is the saver's alone.
    ((65534, 65534, 0o622), (OTHER_USER, DIR_GROUP, 0o200)),
])
def test_a_save_that_cannot_keep_the_owner_never_widens_the_bits(shared_tree, road, old,
                                                                 expected):
    tree = shared_tree
    make_setgid(tree, 0o2777)
    names, write = save_road(tree, road)
    for name in names:
        set_owner(tree.path(name), *old)
    assert as_other_user(write) is None
    for name in names:
        assert owner(tree.path(name)) == expected
    assert tree.leftovers() == []


@needs_root
def test_a_link_to_a_file_the_saver_cannot_see_gives_a_private_file(shared_tree):
    tree = shared_tree
    make_setgid(tree, 0o2777)
    names, write = save_road(tree, "save main")
    os.remove(tree.path("main.yaml"))
    os.makedirs(tree.path("hidden"))
    with open(tree.path("hidden/main.yaml"), "w") as f:
        f.write("a: 1\n")
    set_owner(tree.path("hidden/main.yaml"), 65534, 65534, 0o644)
    set_owner(tree.path("hidden"), 65534, 65534, 0o700)
    os.symlink("hidden/main.yaml", tree.path("main.yaml"))
    doc = write.__self__

    def tie_and_save():
        # Tied by the saver, who cannot examine the file: nothing is
        # recorded, and the link is replaced as on a path with no record.
        doc.set_origin(tree.path("main.yaml"))
        doc.save()

    with process_umask(0o022):
        assert as_other_user(tie_and_save) is None
    assert owner(tree.path("main.yaml")) == (OTHER_USER, DIR_GROUP, 0o600)


# Access control lists, as the system stores them (version 2, then tag,
# permission and id per entry).
ACL_UNSET_ID = 0xFFFFFFFF


def acl(*named_users, mask=6, owner=6, group=4, groups=(), other=0):
    """An ACL of owner rw, group r, others nothing (or the bits given), and
    each named user and named group (id, bits)."""
    import struct
    entries = [(0x01, owner, ACL_UNSET_ID)] + [(0x02, bits, uid) for uid, bits in named_users]
    entries += [(0x04, group, ACL_UNSET_ID)] + [(0x08, bits, gid) for gid, bits in groups]
    entries += [(0x10, mask, ACL_UNSET_ID), (0x20, other, ACL_UNSET_ID)]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


def set_acl_or_skip(path, value):
    try:
        os.setxattr(path, "system.posix_acl_access", value)
    except OSError as e:
        pytest.skip(f"no access control lists here: {e}")


def access_acl(path):
    try:
        return os.getxattr(path, "system.posix_acl_access")
    except OSError:
        return None


def can_read(uid, path):
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            with open(path, "rb"):
                os._exit(0)
        except BaseException:
            os._exit(1)
    return os.waitpid(pid, 0)[1] == 0


@needs_root
@pytest.mark.parametrize("road", SAVE_ROADS)
@pytest.mark.parametrize("old_acl,readers", [
    # No list of its own: the folder's default list grants nothing to it.
    (None, []),
    # Its own list names 1234; the folder's default list (1235) does not.
    (acl((1234, 4), mask=4), [1234]),
], ids=["no list", "a list of its own"])
def test_a_folders_default_acl_reaches_no_saved_file(shared_tree, road, old_acl, readers):
    tree = shared_tree
    # Mend: the temporary file took the folder's default list, and the old
    # bits made its mask r--, so user 1235 could read a 0640 file that no
    # list named.
    names, write = save_road(tree, road)
    for name in names:
        os.chmod(tree.path(name), 0o640)
        if old_acl is not None:
            os.setxattr(tree.path(name), "system.posix_acl_access", old_acl)
    try:
        for folder in (tree.root, tree.path("sub")):
            os.setxattr(folder, "system.posix_acl_default", acl((1235, 6)))
    except OSError as e:
        pytest.skip(f"no access control lists here: {e}")
    write()
    for name in names:
        path = tree.path(name)
        assert os.stat(path).st_mode & 0o7777 == 0o640
        assert access_acl(path) == old_acl
        assert [uid for uid in (1234, 1235) if can_read(uid, path)] == readers
    assert tree.leftovers() == []


# (old owner and group, old list, new owner, group and bits, new list,
# who may read the saved file, who may not). The saver is OTHER_USER
# (groups OTHER_USER and adm), in a folder of its own.
NAMED_ACLS = {
    # Mend: the saver became the owner with the others' bits (none) and
    # the mask shut every named entry: mode 0000, mask ---.
    "the saver and others named": (
        (65534, 65534), acl((OTHER_USER, 6), (1234, 4)),
        (OTHER_USER, OTHER_USER, 0o660),
        acl((1234, 4), (65534, 6), owner=6, group=0, groups=[(65534, 4)], mask=6),
        [OTHER_USER, 1234, 65534], [1235]),
    # The saver named with read only keeps read only; the mask bounded
    # what the entries gave.
    "a mask narrower than the entries": (
        (65534, 65534), acl((OTHER_USER, 6), (1234, 6), mask=4),
        (OTHER_USER, OTHER_USER, 0o460),
        acl((1234, 4), (65534, 6), owner=4, group=0, groups=[(65534, 4)], mask=6),
        [OTHER_USER, 1234, 65534], [1235]),
    # Named groups keep theirs; the saver, in adm, kept the group's share
    # of the old file and the file its group.
    "a named group": (
        (65534, 4), acl(groups=[(1236, 6)], group=4, mask=6),
        (OTHER_USER, 4, 0o460),
        acl((65534, 6), owner=4, group=4, groups=[(1236, 6)], mask=6),
        [OTHER_USER, 65534], [1235]),
}


@needs_root
@pytest.mark.parametrize("road", ["save main", "save included", "dump_includes"])
@pytest.mark.parametrize("case", list(NAMED_ACLS))
def test_named_entries_of_an_access_list_keep_their_access(shared_tree, road, case):
    old_owner, old_acl, new_owner, new_acl, readers, kept_out = NAMED_ACLS[case]
    tree = shared_tree
    for d in (tree.root, tree.path("sub")):
        os.chown(d, OTHER_USER, OTHER_USER)
    names, write = save_road(tree, road)
    for name in names:
        set_owner(tree.path(name), *old_owner, 0o660)
        set_acl_or_skip(tree.path(name), old_acl)
    assert as_other_user(write) is None
    for name in names:
        path = tree.path(name)
        assert owner(path) == new_owner
        assert access_acl(path) == new_acl
        assert [uid for uid in readers + kept_out if can_read(uid, path)] == readers
    assert tree.leftovers() == []


@needs_root
@pytest.mark.parametrize("road", ["save main", "save included", "dump_includes"])
def test_the_access_list_is_kept_without_proc(shared_tree, road):
    # Mend: the list was read through /proc/self/fd; with no /proc it
    # counted as none, and the group (rw- under the mask) gained access.
    tree = shared_tree
    names, write = save_road(tree, road)
    listed = acl((65534, 6), group=0, mask=6)
    for name in names:
        set_owner(tree.path(name), 0, 1236, 0o660)
        set_acl_or_skip(tree.path(name), listed)
    assert in_child(hide_proc, write) is None
    for name in names:
        path = tree.path(name)
        assert owner(path) == (0, 1236, 0o660)
        assert access_acl(path) == listed
        assert [uid for uid in (65534, 1236) if can_read(uid, path)] == [65534]


# Extended attributes as (name, value); trusted ones only root may set.
ATTRIBUTES = [
    [(b"user.note", b"keep")],
    [(b"user.note", b"keep"), (b"user.empty", b""), (b"trusted.origin", b"ops")],
    # Capabilities (version 2, CAP_NET_BIND_SERVICE), which the kernel
    # removes when a file's owner is set or its content written. Mend: they
    # were copied before both, so every save dropped them.
    [(b"user.note", b"keep"),
     (b"security.capability", struct.pack("<5I", 0x02000001, 1 << 10, 0, 0, 0))],
]


@needs_root
@pytest.mark.parametrize("road", SAVE_ROADS)
@pytest.mark.parametrize("attributes", ATTRIBUTES,
                         ids=["user", "user and trusted", "user and capabilities"])
def test_extended_attributes_are_kept(tree, road, attributes):
    # Mend: every save dropped them; the access list alone was kept.
    names, write = save_road(tree, road)
    for name in names:
        for key, value in attributes:
            try:
                os.setxattr(tree.path(name), key, value)
            except OSError as e:
                pytest.skip(f"no extended attributes here: {e}")
    write()
    for name in names:
        path = tree.path(name)
        assert {k: os.getxattr(path, k) for k, _ in attributes} == dict(attributes)
    assert tree.leftovers() == []


@needs_root
def test_the_owner_keeps_its_user_attributes_on_a_read_only_file(shared_tree):
    # The attributes go to the temporary file while it is still writable.
    tree = shared_tree
    names, write = save_road(tree, "save main")
    path = tree.path("main.yaml")
    set_owner(path, OTHER_USER, OTHER_USER, 0o400)
    os.chown(tree.root, OTHER_USER, OTHER_USER)
    try:
        os.setxattr(path, "user.note", b"keep")
    except OSError as e:
        pytest.skip(f"no extended attributes here: {e}")
    assert as_other_user(write) is None
    assert os.getxattr(path, "user.note") == b"keep"
    assert owner(path) == (OTHER_USER, OTHER_USER, 0o400)


# What takes the place of the tied file between tying and saving, in a
# folder its owner (nobody) controls: (make the newcomer, the change the
# refusal names).
HER = 65534
SWAPS = {
    "her own 0644 file": ("file", 0o644, HER, "another file took the file's place"),
    "a link to her own 0666 file": ("link", 0o666, HER, "a symbolic link took the file's place"),
    "a link to a root 04755 file": ("link", 0o4755, 0, "a symbolic link took the file's place"),
    "another root file renamed over it": ("rename", 0o600, 0,
                                          "another file took the file's place"),
    "a FIFO": ("fifo", 0o666, HER, "another file took the file's place"),
    "nothing": ("remove", None, None, "the file was removed or renamed"),
}
# The roads that tie a document to a file: set_origin (and root_path with
# it), set_origin alone, and each included file as it was read.
TIED_ROADS = ["save main", "loads_all", "save included", "dump_includes", "save both",
              "save root_path", "save origin respelt", "set_origin respelt late"]


def swap(tree, name, how, mode, uid):
    path = tree.path(name)
    os.remove(path)
    if how == "remove":
        return
    if how == "fifo":
        os.mkfifo(path)
        set_owner(path, uid, uid, mode)
        return
    theirs = tree.path("elsewhere/" + os.path.basename(name))
    os.makedirs(os.path.dirname(theirs), exist_ok=True)
    with open(theirs, "w") as f:
        f.write("theirs: 1\n")
    set_owner(theirs, uid, uid, mode)
    if how == "link":
        os.symlink(theirs, path)
    else:
        # Made after the removal: the file system may give it the inode
        # number the tied file had.
        os.rename(theirs, path)


def way_on(included):
    # What a refused save says to do next.
    if included:
        return "reload the document to tie it to the file now there"
    return "reload the document, or call set_origin() to tie it to the file now there"


def what_stands(path):
    st = os.lstat(path) if os.path.lexists(path) else None
    if st is None:
        return None
    content = tree_read(path) if stat.S_ISREG(os.stat(path).st_mode) else None
    return stat.S_IFMT(st.st_mode), st.st_ino, st.st_uid, st.st_mode & 0o7777, content


def tree_read(path):
    with open(path, "rb") as f:
        return f.read()


@needs_root
@pytest.mark.parametrize("road", TIED_ROADS)
@pytest.mark.parametrize("case", list(SWAPS))
def test_a_path_that_no_longer_holds_the_tied_file_is_refused(shared_tree, road, case):
    # Mend: root's 0600 file in nobody's folder, swapped between load and
    # save, left its new content in her 0644 file, in her 0666 file through
    # a link, or in a root 04755 file: the save took owner and mode from
    # whatever stood at the path.
    tree = shared_tree
    for d in (tree.root, tree.path("sub")):
        os.chown(d, HER, HER)
    names = {"save included": ["app.yaml"], "save both": ["app.yaml", "main.yaml"],
             "dump_includes": ["app.yaml", "sub/db.yaml"]}.get(road, ["main.yaml"])
    for name in names:
        set_owner(tree.path(name), 0, 0, 0o600)
    names, write = save_road(tree, road)
    how, mode, uid, change = SWAPS[case]
    # The last file a save writes: the files before it are not written
    # either.
    swap(tree, names[-1], how, mode, uid)
    before = {n: what_stands(tree.path(n)) for n in names}
    with pytest.raises(ValueError if road == "dump_includes" else OSError) as info:
        write()
    # Mend: save(path) naming the loaded file by its root_path, or the
    # origin by another spelling, wrote into whatever stood there; a save of
    # several files wrote those before the swapped one.
    # Mend: the message named no way on.
    assert str(info.value) == (f"cannot write {respelt(tree, road, names[-1])}: {change} since "
                               "the document was tied to it; nothing was written; "
                               + way_on(names[-1] != "main.yaml"))
    assert {n: what_stands(tree.path(n)) for n in names} == before
    assert tree.leftovers() == []


@pytest.mark.parametrize("road", ["save main", "save included", "save root_path",
                                  "save origin respelt"])
def test_a_tied_file_changed_in_place_is_saved_and_saved_again(tree, road):
    # The same file, its bits changed by its owner: still the tied file. A
    # save ties the document to the file it wrote, so a second save works.
    names, write = save_road(tree, road)
    os.chmod(tree.path(names[0]), 0o640)
    write()
    write()
    assert owner(tree.path(names[0]))[2] == 0o640
    assert tree.leftovers() == []


# Names of 230 to 255 bytes: the temporary name adds about 25 bytes.
LONG_NAMES = ["n" * 225 + ".yaml", "n" * 245 + ".yaml", "n" * 250 + ".yaml",
              "\u00e9" * 122 + "n.yaml"]


@pytest.mark.parametrize("how", ["set_origin", "save(path)", "included"])
@pytest.mark.parametrize("name", LONG_NAMES, ids=lambda n: f"{len(n.encode())} bytes")
def test_a_file_with_a_long_name_is_saved(tree, how, name):
    # Mend: "cannot write ...nnn.yaml: File name too long (os error 36)".
    path = tree.path(name)
    with open(path, "w") as f:
        f.write("a: 1\n")
    if how == "included":
        tree.write("main.yaml", f"inc: !include {name}\n")
        doc = tree.load_main()
        doc["inc"]["a"] = 2
        assert doc.save() == [path]
    else:
        doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
        doc["a"] = 2
        if how == "set_origin":
            doc.set_origin(path)
            assert doc.save() == [path]
        else:
            assert doc.save(path) == [path]
    assert tree.read(name) == b"a: 2\n"
    assert tree.leftovers() == []


def test_a_name_longer_than_the_folder_allows_names_the_target(tree):
    path = tree.path("n" * 251 + ".yaml")
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    with pytest.raises(OSError) as info:
        doc.save(path)
    assert str(info.value) == f"cannot write {path}: File name too long (os error 36)"
    assert tree.leftovers() == []


@needs_root
def test_a_new_file_keeps_the_folders_group_and_the_umask(tree):
    make_setgid(tree)
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    with process_umask(0o022):
        doc.save(tree.path("new.yaml"))
    assert owner(tree.path("new.yaml")) == (0, DIR_GROUP, 0o644)


# (links at main.yaml: name -> target, in order; the target None makes a
# FIFO at the name instead of a link)
LINKS = {
    "link": [("main.yaml", "real/main.yaml")],
    "relative link": [("main.yaml", "real/../real/main.yaml")],
    "link to a link": [("main.yaml", "l2.yaml"), ("l2.yaml", "real/main.yaml")],
    "dangling link": [("main.yaml", "real/missing.yaml")],
    "link to a folder": [("main.yaml", "real")],
    "link to a private folder": [("main.yaml", "real/private")],
    "link to a FIFO": [("main.yaml", "real/pipe")],
    "link to /dev/null": [("main.yaml", "/dev/null")],
    "a FIFO at the name": [("main.yaml", None)],
}
# The bits of the file that replaces something other than a regular file
# (0o644 under the umask 0o022): never a bit the thing named lacked.
NOT_A_FILE_MODE = {"link to a private folder": 0o600, "link to a FIFO": 0o600,
                   "a FIFO at the name": 0o600}


@needs_root
@pytest.mark.parametrize("road", ["save main", "loads_all", "save as"])
@pytest.mark.parametrize("links", list(LINKS))
def test_a_link_is_replaced_by_a_file_no_wider_than_the_one_it_named(tree, road, links):
    # Mend: the file replacing a link got 0o666 less the umask and the
    # process's owner, so content kept in a 0600 file sat in a 0644 one.
    make_setgid(tree)
    text = tree.read("main.yaml")
    target_name = "main.yaml" if road != "save as" else "other.yaml"
    chain = [(target_name if i == 0 else a, b) for i, (a, b) in enumerate(LINKS[links])]
    real = tree.path("real/main.yaml")
    with open(real, "wb") as f:
        f.write(text)
    set_owner(real, 65534, 4, 0o600)
    os.mkdir(tree.path("real/private"))
    os.mkfifo(tree.path("real/pipe"))
    for name in ("real/private", "real/pipe"):
        set_owner(tree.path(name), 65534, 4, 0o700 if name == "real/private" else 0o600)
    names, write = save_road(tree, road)
    for name, target in chain:
        os.remove(tree.path(name)) if os.path.lexists(tree.path(name)) else None
        if target is None:
            os.mkfifo(tree.path(name))
            set_owner(tree.path(name), 65534, 4, 0o600)
        else:
            os.symlink(target, tree.path(name))
    named_a_file = os.path.isfile(os.path.realpath(tree.path(target_name)))
    if road != "save as":
        # Tied to the path as it stands now, through the links: a save
        # refuses a path that changed after the document was tied to it.
        write.__self__.set_origin(tree.path(target_name))
    with process_umask(0o022):
        write()
    path = tree.path(target_name)
    assert not os.path.islink(path)
    assert b"changed" in tree.read(target_name)
    if named_a_file:
        assert owner(path) == (65534, 4, 0o600)
    else:
        # Mend: a FIFO or folder of 0o600 or 0o700 gave way to a file of
        # 0o644.
        assert owner(path) == (0, DIR_GROUP, NOT_A_FILE_MODE.get(links, 0o644))
    assert stat.S_ISFIFO(os.stat(tree.path("real/pipe")).st_mode)
    with open(real, "rb") as f:
        assert f.read() == text
    assert owner(real) == (65534, 4, 0o600)
    assert tree.leftovers() == []


@needs_root
@pytest.mark.parametrize("road", ["save included", "dump_includes"])
def test_an_included_file_reached_through_a_link_is_written_where_it_lies(tree, road):
    # The include is read at its canonical path: that file is replaced, with
    # its owner, group and bits; the link in the include folder stays.
    make_setgid(tree)
    os.rename(tree.path("sub/db.yaml"), tree.path("real/db.yaml"))
    os.symlink("../real/db.yaml", tree.path("sub/db.yaml"))
    set_owner(tree.path("real/db.yaml"), 65534, 4, 0o600)
    doc = tree.load_main()
    doc["app"]["db"]["user"] = "root"
    if road == "save included":
        assert doc.save() == [tree.path("real/db.yaml")]
    else:
        o.dump_includes(doc)
    assert os.path.islink(tree.path("sub/db.yaml"))
    assert b"user: root" in tree.read("real/db.yaml")
    assert owner(tree.path("real/db.yaml")) == (65534, 4, 0o600)
    assert tree.leftovers() == []


@pytest.mark.parametrize("how", ["set_origin", "save(path)"])
def test_a_nul_in_the_target_is_shown_escaped(tree, how):
    doc = tree.load_main(origin=False)
    doc["name"] = "changed"
    with pytest.raises(OSError) as info:
        if how == "set_origin":
            doc.set_origin(tree.path("a\0b.yaml"))
            doc.save()
        else:
            doc.save(tree.path("a\0b.yaml"))
    assert str(info.value) == (f"cannot write {tree.path('a')}\\0b.yaml: "
                               "file name contained an unexpected NUL byte")


@needs_hooks
def test_a_taken_temporary_name_is_skipped(tree):
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    n = m._temp_file_counter_for_test()
    taken = tree.path(f"t.yaml.ostrevane-tmp.{os.getpid()}.{n}")
    with open(taken, "w") as f:
        f.write("leftover")
    doc.save(tree.path("t.yaml"))
    assert m._temp_file_counter_for_test() == n + 2
    assert tree.read("t.yaml") == b"a: 1\n"
    assert tree.leftovers() == [taken]


@needs_hooks
@pytest.mark.parametrize("step,errno,text", [
    ("fsync", 5, "Input/output error (os error 5)"),
    ("close", 28, "No space left on device (os error 28)"),
])
def test_a_failed_flush_or_close_keeps_the_old_file(tree, step, errno, text):
    # Mend: close was not checked and nothing was flushed, so a failure that
    # only shows there replaced a good file with a truncated one.
    doc = tree.load_main()
    edit(doc, ["name"], text="changed")
    before = tree.read("main.yaml")
    m._fail_next_write_for_test(step, errno)
    with pytest.raises(OSError) as info:
        doc.save()
    assert str(info.value) == f"cannot write {tree.path('main.yaml')}: {text}"
    assert tree.read("main.yaml") == before
    assert tree.leftovers() == []
    assert doc.save() == [tree.path("main.yaml")]


# ---------------------------------------------------------------------------
# Documents with includes


def test_an_unedited_document_with_includes_writes_nothing(tree):
    doc = tree.load_main()
    before = snapshot(tree, *ALL)
    assert doc.save() == []
    assert snapshot(tree, *ALL) == before


@needs_hooks
def test_only_the_changed_included_file_is_written(tree):
    doc = tree.load_main(origin=False)
    before = snapshot(tree, "main.yaml", "sub/db.yaml")
    edit(doc, ["app", "port"], text="9090")
    assert doc.save() == [tree.path("app.yaml")]
    assert tree.read("app.yaml") == (b"# app settings\nport: 9090  # the port\n"
                                     b"db: !include sub/db.yaml\n")
    assert snapshot(tree, "main.yaml", "sub/db.yaml") == before


@needs_hooks
def test_a_nested_edit_writes_only_the_innermost_file(tree):
    doc = tree.load_main()
    before = snapshot(tree, "main.yaml", "app.yaml")
    edit(doc, ["app", "db", "host"], text="db.example")
    assert doc.save() == [tree.path("sub/db.yaml")]
    assert tree.read("sub/db.yaml") == b"host: db.example\nuser: admin\n"
    assert snapshot(tree, "main.yaml", "app.yaml") == before


@needs_hooks
def test_replacing_an_include_node_dirties_the_main_file(tree):
    doc = tree.load_main()
    before = snapshot(tree, "app.yaml", "sub/db.yaml")
    edit(doc, ["app"], how="replace", text="none")
    assert doc.save() == [tree.path("main.yaml")]
    assert tree.read("main.yaml") == b"# main file\napp: none\nname: demo   # kept as written\n"
    assert snapshot(tree, "app.yaml", "sub/db.yaml") == before


@needs_hooks
def test_the_main_path_is_checked_before_anything_is_written(tree):
    # Mend: the included files were written first, then ValueError.
    doc = tree.load_main(origin=False)
    edit(doc, ["app", "port"], text="1")
    edit(doc, ["name"], text="x")
    before = snapshot(tree, *ALL)
    with pytest.raises(ValueError) as info:
        doc.save()
    assert str(info.value) == "save() needs a path: this document was not loaded from a file"
    assert snapshot(tree, *ALL) == before
    out = tree.path("out.yaml")
    assert doc.save(out) == [tree.path("app.yaml"), out]


@needs_hooks
def test_a_failure_found_before_the_first_rename_writes_nothing(tree):
    doc = tree.load_main()
    edit(doc, ["app", "port"], text="1")
    target = tree.path("gone/x.yaml")
    with pytest.raises(OSError) as info:
        doc.save(target)
    assert str(info.value) == f"cannot write {target}: No such file or directory (os error 2)"
    # Every file is made ready before the first takes its place: a failure
    # found by then leaves every file as it was.
    assert b"port: 1" not in tree.read("app.yaml")
    assert tree.leftovers() == []


@needs_hooks
def test_an_included_directory_swapped_for_a_link_is_not_followed(tree):
    doc = tree.load_main()
    edit(doc, ["app", "db", "host"], text="evil")
    os.rename(tree.path("sub"), tree.path("sub.real"))
    os.makedirs(tree.path("elsewhere"))
    os.symlink(tree.path("elsewhere"), tree.path("sub"))
    with pytest.raises(OSError) as info:
        doc.save()
    assert str(info.value) == (f"cannot write {tree.path('sub/db.yaml')}: "
                               "Not a directory (os error 20)")
    assert os.listdir(tree.path("elsewhere")) == []
    assert tree.leftovers() == []


# ---------------------------------------------------------------------------
# One file included at two places (mend: written twice, the later text won)


@pytest.fixture
def twice(tree, request):
    return write_twice_road(tree, getattr(request, "param", "direct"))


# Mend (through m1.yaml or m2.yaml): the edit of one place was written, and
# the other place read it at the next load.
@needs_hooks
@pytest.mark.parametrize("edits", [
    [(["a", "host"], "x"), (["b", "host"], "y")],
    [(["b", "user"], "z")],
    [(["a", "user"], "z")],
])
@pytest.mark.parametrize("twice", list(TWICE_ROADS), indirect=True)
def test_conflicting_versions_of_one_file_are_refused_before_writing(twice, edits):
    doc = twice.load_main()
    for path, text in edits:
        edit(doc, path, text=text)
    before = snapshot(twice, "main.yaml", "sub/db.yaml")
    with pytest.raises(OstrevaneIncludeError) as info:
        doc.save()
    check_conflict(info.value, twice.path("sub/db.yaml"))
    assert snapshot(twice, "main.yaml", "sub/db.yaml") == before


@needs_hooks
@pytest.mark.parametrize("twice", list(TWICE_ROADS), indirect=True)
def test_the_same_edit_at_both_places_is_written_once(twice):
    doc = twice.load_main()
    edit(doc, ["a", "host"], text="same")
    edit(doc, ["b", "host"], text="same")
    assert doc.save() == [twice.path("sub/db.yaml")]
    assert twice.read("sub/db.yaml") == b"host: same\nuser: admin\n"


# ---------------------------------------------------------------------------
# A removed document (mend: the file kept it)


@needs_hooks
def test_a_removed_document_dirties_the_main_file(tree):
    p = tree.path("multi.yaml")
    doc = o.loads("first: 1\n---\nsecond: 2\n", option=o.OPT_ROUND_TRIP)
    doc.set_origin(p)
    edit(doc, [], how="delete_root", root=0)
    assert doc.save() == [p]
    assert tree.read("multi.yaml") == b"---\nsecond: 2\n"
    lone = o.loads("only: 1\n", option=o.OPT_ROUND_TRIP)
    edit(lone, [], how="delete_root")
    with pytest.raises(ValueError):
        lone.save()
    assert lone.save(p) == [p]
    assert tree.read("multi.yaml") == b""


# ---------------------------------------------------------------------------
# Edits no file can hold (mends): refused before anything is written


@pytest.fixture
def directives(tree, monkeypatch):
    monkeypatch.setenv(ENV_NAME, "from-env")
    return tree.add_directive_files("m: !include middle.yaml\n"
                                    "e: !include env_mid.yaml\n"
                                    "t: !secret token\n"
                                    "v: !env_var OSV_WB_VALUE\n"
                                    "l: !include_dir_list d\n"
                                    "plain: 1\n")


REFUSED = [
    # An included file whose whole content was a directive that read no file.
    (["e"], "set", "!env_var", "env_mid.yaml"),
    # Content of a secret, a variable or a directory include.
    (["t"], "set", "!secret", "main.yaml"),
    (["v"], "set", "!env_var", "main.yaml"),
    (["l", 0, "v"], "set", "!include_dir_list", "main.yaml"),
    (["l"], "mark", "!include_dir_list", "main.yaml"),
]


@needs_hooks
@pytest.mark.parametrize("path,how,tag,holder", REFUSED)
def test_edits_no_file_can_hold_are_refused(directives, path, how, tag, holder):
    doc = directives.load_main(option=DIRECTIVES)
    assert doc.save() == []
    edit(doc, ["plain"], text="2")
    edit(doc, path, how=how, text="leaked")
    names = ("main.yaml", "middle.yaml", "third.yaml", "env_mid.yaml", "d/one.yaml")
    before = snapshot(directives, *names)
    with pytest.raises(OstrevaneIncludeError) as info:
        doc.save()
    assert type(info.value) is OstrevaneIncludeError
    held_in = directives.path(holder)
    assert str(info.value) == f"edits inside '{tag}' content cannot be written back in {held_in}"
    assert info.value.file == held_in
    assert info.value.include_stack == []
    assert snapshot(directives, *names) == before


# An included file whose whole content was an "!include" of another file
# holds no text of that content: the edit goes to the other file, and the
# middle file stays as it is. (The edit was refused at every save.)
@needs_hooks
@pytest.mark.parametrize("path,how", [(["m", "deep"], "set"), (["m"], "mark")])
def test_an_edit_below_an_include_of_an_include_goes_to_the_innermost_file(directives, path, how):
    doc = directives.load_main(option=DIRECTIVES)
    edit(doc, ["plain"], text="2")
    edit(doc, path, how=how, text="5")
    before = snapshot(directives, "middle.yaml", "env_mid.yaml")
    # A mark that changes no text leaves the file alone.
    changed = [directives.path("third.yaml")] if how == "set" else []
    assert doc.save() == changed + [directives.path("main.yaml")]
    assert snapshot(directives, "middle.yaml", "env_mid.yaml") == before
    assert o.loads_all(directives.read("third.yaml")) == [{"deep": 5 if how == "set" else 1}]


@needs_hooks
def test_replacing_a_directive_node_is_an_ordinary_main_edit(directives):
    doc = directives.load_main(option=DIRECTIVES)
    edit(doc, ["t"], how="replace", text="plain-token")
    assert doc.save() == [directives.path("main.yaml")]
    text = directives.read("main.yaml")
    assert b"t: plain-token\n" in text and b"s3cret" not in text
    assert b"v: !env_var OSV_WB_VALUE\n" in text


def test_upgrade_marks_in_directory_content_count_as_edits(tree):
    tree.write("d/flags.yaml", "on: yes\n")
    tree.write("main.yaml", "l: !include_dir_list d\n")
    doc = tree.load_main(option=RT | o.OPT_UPGRADE_1_1)
    with pytest.raises(OstrevaneIncludeError) as info:
        doc.save()
    assert str(info.value) == (f"edits inside '!include_dir_list' content cannot be written back "
                               f"in {tree.path('main.yaml')}")


# ---------------------------------------------------------------------------
# Through the public editing members


editing = pytest.mark.skipif(not hasattr(o.loads("a: 1\n", option=o.OPT_ROUND_TRIP),
                                         "__setitem__"), reason="editing is not built")


@editing
def test_an_assignment_inside_an_include_writes_that_file_only(tree):
    doc = tree.load_main()
    before = snapshot(tree, "main.yaml", "sub/db.yaml")
    doc["app"]["port"] = 9090
    assert doc.save() == [tree.path("app.yaml")]
    assert b"port: 9090" in tree.read("app.yaml")
    assert snapshot(tree, "main.yaml", "sub/db.yaml") == before


@editing
def test_assigning_over_an_include_dirties_the_main_file(tree):
    doc = tree.load_main()
    doc["app"] = {"port": 1}
    assert doc.save() == [tree.path("main.yaml")]
    assert b"!include app.yaml" not in tree.read("main.yaml")


@editing
def test_deleting_a_document_then_saving_removes_it_from_the_file(tree):
    p = tree.path("multi.yaml")
    doc = o.loads("first: 1\n---\nsecond: 2\n", option=o.OPT_ROUND_TRIP)
    doc.set_origin(p)
    del doc[0]
    assert doc.save() == [p]
    assert b"first" not in tree.read("multi.yaml")


# ---------------------------------------------------------------------------
# What a file holds besides the document its !include reads


def load_including(tree, stored):
    """The document of main.yaml `db: !include db.yaml`, db.yaml holding `stored`."""
    tree.write("db.yaml", stored.encode())
    tree.write("main.yaml", "db: !include db.yaml\n")
    return tree.load_main()


@pytest.mark.parametrize("stored,written", [
    # Mend: the file was cut to its first document.
    ("a: 1\n---\nb: 2\n", "a: 5\n---\nb: 2\n"),
    ("a: 1  # one\n# above the second\n---\nb: !secret s   # as written\n...\n%YAML 1.2\n"
     "---\nc: 3\n",
     "a: 5  # one\n# above the second\n---\nb: !secret s   # as written\n...\n%YAML 1.2\n"
     "---\nc: 3\n"),
    ("---\na: 1  # first\n---\n---\n- x\n", "---\na: 5  # first\n---\n---\n- x\n"),
    ("a: 1\r\n---\r\nb: 2\r\n", "a: 5\r\n---\r\nb: 2\r\n"),
])
def test_the_later_documents_of_an_included_file_are_written_back(tree, stored, written):
    doc = load_including(tree, stored)
    doc["db"]["a"] = 5
    assert o.dump_includes_map(doc) == {tree.path("db.yaml"): written.encode()}
    assert doc.save() == [tree.path("db.yaml")]
    assert tree.read("db.yaml") == written.encode()
    assert tree.read("main.yaml") == b"db: !include db.yaml\n"


@pytest.mark.parametrize("brk", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
@pytest.mark.parametrize("bom", ["", "\ufeff"], ids=["plain", "bom"])
@pytest.mark.parametrize("stored,written", [
    # Mend: the comment lines were lost.
    ("# keep me|", "# keep me|k: 1|"),
    ("# a||# b", "# a||# b|k: 1|"),
    # Mend: the only document, empty, takes the edit, with its comment
    # lines, %YAML and "..." (the edit was saved as a second document after
    # it, so the file alone read None).
    ("# a|---|# b|...|", "# a|---|# b|k: 1|...|"),
    ("# placeholder|---|...|", "# placeholder|---|k: 1|...|"),
    ("---|...|", "---|k: 1|...|"),
    ("%YAML 1.2|---|...|# tail|", "%YAML 1.2|---|k: 1|...|# tail|"),
    ("---|", "---|k: 1|"),
    ("# c|---|", "# c|---|k: 1|"),
    ("# c|...|---|...|", "# c|...|---|k: 1|...|"),
    # Several empty documents: the first takes the edit, the others follow
    # it (the content was saved after them, so the file alone read None).
    ("---|...|---|", "---|k: 1|...|---|"),
    ("---|---|", "---|k: 1|---|"),
    ("# p|---|# m|...|# x|---|...|", "# p|---|# m|k: 1|...|# x|---|"),
    ("# a|---|---|# b|...|", "# a|---|k: 1|---|# b|"),
    ("%YAML 1.2|---|...|%YAML 1.1|---|...|", "%YAML 1.2|---|k: 1|...|---|"),
    ("# a\r\n", "# a\r\nk: 1\r\n"),
    ("", "k: 1\n"),
])
def test_an_included_file_without_a_document_keeps_its_comment_lines(tree, stored, written, brk,
                                                                     bom):
    if not stored and bom:
        pytest.skip("no text to begin with a byte-order mark")
    stored = bom + stored.replace("|", brk)
    written = (bom + written.replace("|", brk)).encode()
    doc = load_including(tree, stored)
    doc["db"]["k"] = 1
    # The lines read above the new first key are those a reload reads.
    above = written.decode().lstrip("\ufeff").splitlines()
    lines = [line[2:] for line in above[:above.index("k: 1")] if line.startswith("#")]
    assert doc.node["db"]["k"].comment_before == ("\n".join(lines) if lines else None)
    assert doc.save() == [tree.path("db.yaml")]
    assert tree.read("db.yaml") == written
    # The file alone reads what the include reads, its further empty
    # documents after it.
    documents = [{"k": 1}] + [None] * max(stored.count("---") - 1, 0)
    assert o.loads_all(written) == documents
    assert o.loads(written) == documents[0]
    again = tree.load_main()
    assert again.to_dict() == {"db": {"k": 1}}
    assert o.dump_includes_map(again) == {tree.path("db.yaml"): written}
    # The same edit again makes the text the file holds: nothing to write.
    again["db"]["k"] = 1
    assert again.save() == []
    assert tree.read("db.yaml") == written


# An edit below an included file whose whole content is an "!include" of
# another file (a directive root, at any depth) is written into the file
# that holds the content's text, as an edit of a single-level include is;
# the files between keep their text. (The edit was accepted, and every
# later save() refused it, so no other edit could be saved either.)
NESTED_MIDDLES = {
    "marked": {"x.yaml": "--- !include db.yaml|"},
    "bare": {"x.yaml": "!include db.yaml|"},
    "commented": {"x.yaml": "# x|--- !include db.yaml  # d|# after|"},
    "two_levels": {"x.yaml": "--- !include y.yaml|", "y.yaml": "# y|!include db.yaml|"},
}
NESTED_CONTENTS = {
    "plain": ("# h|host: h  # c|", "# h|host: A  # c|port: 1|", []),
    "documents": ("%YAML 1.2|---|host: h|...|# e|---|other: 1|",
                  "%YAML 1.2|---|host: A|port: 1|...|# e|---|other: 1|", [{"other": 1}]),
}


@editing
@pytest.mark.parametrize("brk", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
@pytest.mark.parametrize("bom", ["", "\ufeff"], ids=["plain", "bom"])
@pytest.mark.parametrize("content", NESTED_CONTENTS.values(), ids=NESTED_CONTENTS.keys())
@pytest.mark.parametrize("middles", NESTED_MIDDLES.values(), ids=NESTED_MIDDLES.keys())
def test_an_edit_below_a_nested_include_is_written_where_its_text_lies(tree, middles, content,
                                                                       bom, brk):
    stored, written, later = content
    texts = {name: text.replace("|", brk) for name, text in middles.items()}
    texts["db.yaml"] = bom + stored.replace("|", brk)
    for name, text in texts.items():
        tree.write(name, text.encode())
    tree.write("main.yaml", "a: !include x.yaml\nb: 1\n")
    written = (bom + written.replace("|", brk)).encode()
    names = ["main.yaml", *middles]

    def cycle(saved):
        doc = tree.load_main()
        doc["a"]["host"] = "A"
        doc["a"]["port"] = 1
        assert doc.to_dict() == {"a": {"host": "A", "port": 1}, "b": 1}
        kept = snapshot(tree, *names)
        assert o.dump_includes_map(doc) == {tree.path("x.yaml"): texts["x.yaml"].encode(),
                                            tree.path("db.yaml"): written}
        assert doc.save() == saved
        assert snapshot(tree, *names) == kept
        assert tree.read("db.yaml") == written
        assert o.loads_all(written) == [{"host": "A", "port": 1}] + later

    cycle([tree.path("db.yaml")])
    assert tree.load_main().to_dict() == {"a": {"host": "A", "port": 1}, "b": 1}
    # The same edit again makes the text the file holds: nothing to write.
    cycle([])


# ---------------------------------------------------------------------------
# Comments of a directive node (mend: set on an !include node they showed in
# to_yaml() and were written nowhere, while save() reported the included file)


@pytest.fixture
def commented(tree):
    tree.write("db.yaml", "# head\nx: 1  # xc\n# foot\n")
    tree.write("secrets.yaml", "pw: hunter2\n")
    tree.write("main.yaml", "db: !include db.yaml\nitems:\n- !include db.yaml\npw: !secret pw\n")
    return tree


DIRECTIVE_COMMENTS = [
    (["db"], "comment", "db: !include db.yaml # note\n"),
    (["db"], "comment_before", "# note\ndb: !include db.yaml\n"),
    (["items", 0], "comment", "- !include db.yaml # note\n"),
    (["items", 0], "comment_before", "# note\n- !include db.yaml\n"),
    (["pw"], "comment", "pw: !secret pw # note\n"),
]


@pytest.mark.parametrize("path,member,shown", DIRECTIVE_COMMENTS)
def test_a_comment_on_a_directive_node_is_saved_in_the_file_holding_it(commented, path, member,
                                                                       shown):
    doc = commented.load_main(option=RT | o.OPT_SECRETS)
    node = doc.node
    for step in path:
        node = node[step]
    setattr(node, member, "note")
    assert getattr(node, member) == "note"
    text = doc.to_yaml()
    assert shown.encode() in text
    assert doc.save() == [commented.path("main.yaml")]
    assert commented.read("main.yaml") == text
    assert commented.read("db.yaml") == b"# head\nx: 1  # xc\n# foot\n"
    assert b"hunter2" not in text


def test_comment_after_an_include_node_is_the_included_files_last_lines(commented):
    commented.write("main.yaml", "db: !include db.yaml\npw: !secret pw\n")
    doc = commented.load_main(option=RT | o.OPT_SECRETS)
    node = doc.node["db"]
    assert node.comment_after == "foot"
    node.comment_after = "after\nthe end"
    assert node.comment_after == "after\nthe end"
    written = b"# head\nx: 1  # xc\n# after\n# the end\n"
    assert o.dump_includes_map(doc)[commented.path("db.yaml")] == written
    assert doc.to_yaml() == commented.read("main.yaml")
    assert doc.save() == [commented.path("db.yaml")]
    assert commented.read("db.yaml") == written
    assert commented.load_main().node["db"].comment_after == "after\nthe end"


def test_the_lines_above_an_included_mappings_first_key_are_that_files(tree):
    # Mend: they read None, and a text set there was written nowhere.
    tree.write("db.yaml", "# head\nk: 1\nj: 2\n")
    tree.write("main.yaml", "# main\ndb: !include db.yaml\nz: 1\n")
    doc = tree.load_main()
    node = doc.node["db"]["k"]
    assert node.comment_before == "head"
    node.comment_before = "new head"
    assert node.comment_before == "new head"
    written = b"# new head\nk: 1\nj: 2\n"
    assert o.dump_includes_map(doc) == {tree.path("db.yaml"): written}
    assert doc.save() == [tree.path("db.yaml")]
    assert tree.read("db.yaml") == written
    assert tree.read("main.yaml") == b"# main\ndb: !include db.yaml\nz: 1\n"
    assert tree.load_main().node["db"]["k"].comment_before == "new head"


def test_comment_after_a_secret_is_refused(commented):
    doc = commented.load_main(option=RT | o.OPT_SECRETS)
    with pytest.raises(ValueError) as info:
        doc.node["pw"].comment_after = "x"
    assert str(info.value) == ("comment_after is only supported on a block mapping, a block "
                               "sequence, or the document root")
    doc.node["pw"].comment_after = None
    assert doc.node["pw"].comment_after is None
    # Named, so that it is written though its text is the one read.
    assert doc.save(commented.path("main.yaml")) == [commented.path("main.yaml")]
    assert b"hunter2" not in commented.read("main.yaml")


# ---------------------------------------------------------------------------
# detach() of an alias whose anchored node holds directives (mend: the copy
# was written with the secret's value, or the included file's content and
# comments, in the main file)


@pytest.mark.parametrize("main,written", [
    ("base: &b\n  pw: !secret db_pw\nother: *b\n",
     "base: &b\n  pw: !secret db_pw\nother:\n  pw: !secret db_pw\n"),
    ("base: &b\n  k: !include db.yaml\nother: *b\n",
     "base: &b\n  k: !include db.yaml\nother:\n  k: !include db.yaml\n"),
    ("base: &b\n  - !secret db_pw\n  - e: !env_var OSV_WB_VALUE\nother: *b\n",
     "base: &b\n  - !secret db_pw\n  - e: !env_var OSV_WB_VALUE\nother:\n  - !secret db_pw\n"
     "  - e: !env_var OSV_WB_VALUE\n"),
])
def test_detach_keeps_directives_as_directives(tree, monkeypatch, main, written):
    monkeypatch.setenv(ENV_NAME, "from-env")
    tree.write("secrets.yaml", "db_pw: hunter2\n")
    tree.write("db.yaml", "# head\nx: 1  # xc\n")
    tree.write("main.yaml", main)
    doc = tree.load_main(option=DIRECTIVES)
    before = doc.to_dict()
    doc.node["other"].detach()
    assert doc.to_dict() == before
    assert doc.to_yaml() == written.encode()
    assert doc.save() == [tree.path("main.yaml")]
    assert tree.read("main.yaml") == written.encode()
    assert tree.read("db.yaml") == b"# head\nx: 1  # xc\n"
    assert tree.load_main(option=DIRECTIVES).to_dict() == before


def test_comment_after_an_include_of_a_multi_document_file_is_refused(tree):
    # Lines after the first document would be read back as the second's.
    tree.write("db.yaml", "a: 1\n---\nb: 2\n")
    tree.write("main.yaml", "db: !include db.yaml\n")
    doc = tree.load_main()
    with pytest.raises(ValueError) as info:
        doc.node["db"].comment_after = "x"
    assert str(info.value) == ("comment_after cannot be written after an included document that "
                               "other documents of its file follow")
    assert doc.save() == []
