"""A TCP relay on 127.0.0.1 that holds every chunk for a set time in each
direction, standing in for a network link (the kernel's netem is not
available everywhere). Used by bench.py; runs on its own as

    python3 bench/relay.py UPSTREAM_PORT DELAY_MS

and prints the port it listens on.
"""

import asyncio
import collections
import sys


async def pump(reader, writer, delay):
    """Copies one direction, each chunk delivered 'delay' seconds after it came.
    Chunks that fall due together go out together, so the relay's own timer
    granularity delays them once, not once per chunk."""
    loop = asyncio.get_running_loop()
    pending = collections.deque()
    arrived = asyncio.Event()

    async def deliver():
        while True:
            while not pending:
                arrived.clear()
                await arrived.wait()
            wait = pending[0][0] - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            while pending and pending[0][0] <= loop.time():
                data = pending.popleft()[1]
                if data is None:
                    writer.close()
                    return
                writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    try:
        while data := await reader.read(65536):
            pending.append((loop.time() + delay, data))
            arrived.set()
    except ConnectionError:
        pass
    pending.append((loop.time() + delay, None))
    arrived.set()
    try:
        await sender
    except ConnectionError:
        pass


async def serve(upstream_port, delay_ms, ready):
    delay = delay_ms / 1000

    async def relay(client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))

    server = await asyncio.start_server(relay, "127.0.0.1", 0)
    ready(server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(serve(int(sys.argv[1]), float(sys.argv[2]),
                      lambda port: print(port, flush=True)))
