"""What the load scripts of bench/ share: room for many sockets, and reading
an HTTP answer's status (its body read and dropped)."""
import resource
import sys


def raise_fd_limit(need, script):
    """Raises the open-file limit to need plus a margin, or exits saying why."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = need + 64
    if soft >= want:
        return
    if hard != resource.RLIM_INFINITY and hard < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            return
        except (ValueError, OSError):
            sys.exit(f"{script}: need {want} open files, the limit is {hard} (raise ulimit -n)")
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


async def read_status(reader):
    """The status of the answer on an asyncio stream, its body (at most
    1 MiB) read and dropped; None for a head over 64 KiB. Raises what the
    stream raises, ValueError or IndexError for a malformed head."""
    head = await reader.readuntil(b"\r\n\r\n")
    if len(head) > 65536:
        return None
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    if length:
        await reader.readexactly(min(length, 1 << 20))
    return status
