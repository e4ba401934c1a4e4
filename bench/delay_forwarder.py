#!/usr/bin/env python3
"""A TCP forwarder that holds every byte for a fixed delay in each direction, keeping order.

    delay_forwarder.py LISTEN_HOST:PORT TARGET_HOST:PORT DELAY_MS

Used by tools/bench-screen.sh between the technician's computer and the relay (inside the test's
own network namespaces) to add a round trip without changing anything else on the path.
"""
import asyncio
import socket
import sys
import time


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay, data))
    except ConnectionError:
        pass
    queue.put_nowait((0, None))
    try:
        await sender
    except ConnectionError:
        pass


async def main():
    lhost, lport = sys.argv[1].rsplit(":", 1)
    thost, tport = sys.argv[2].rsplit(":", 1)
    delay = float(sys.argv[3]) / 1000.0

    async def serve(client_r, client_w):
        try:
            target_r, target_w = await asyncio.open_connection(thost, int(tport))
        except OSError:
            client_w.close()
            return
        for w in (client_w, target_w):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(pipe(client_r, target_w, delay), pipe(target_r, client_w, delay))

    server = await asyncio.start_server(serve, lhost, int(lport))
    async with server:
        await server.serve_forever()


asyncio.run(main())
