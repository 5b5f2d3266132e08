package com.orvanta.stellix.exporter.transport;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import javax.net.ssl.SSLEngine;
import javax.net.ssl.SSLEngineResult;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLSession;

/**
 * TLS over a non-blocking socket with the JDK's {@link SSLEngine}: the handshake is driven by the
 * connection's reads and writes, so it is bounded by the same deadlines as the request it comes
 * before, and a client that sends its handshake slowly, or not at all, waits in the selector like
 * any slow client. A connection whose first byte does not start a TLS handshake (a plain HTTP
 * request, say) gets a 400 in plain text that names the scheme to use, and is closed; anything
 * else that is not TLS fails the handshake and closes the connection. No figure goes out either way.
 *
 * <p>The handshake's own computations (the key exchange and the signature, about a millisecond
 * for a P-256 key) run on the connection's thread, where they are short enough.
 */
public final class TlsTransport implements Transport {
    private final SocketChannel channel;
    private final SSLEngine engine;
    /** Bytes from the socket not yet unwrapped: filled, then flipped to unwrap, then compacted. */
    private ByteBuffer netIn;
    /** Records wrapped and not yet on the socket, ready to be written. */
    private ByteBuffer netOut;
    /** Request bytes unwrapped and not yet handed over, ready to be read. */
    private ByteBuffer appIn;
    private boolean inputEnded;
    private boolean firstByteSeen;
    /** TLS's handshake record type: the first byte of every ClientHello. */
    private static final byte HANDSHAKE = 0x16;
    private static final byte[] PLAIN_REFUSED = String.join("\r\n",
            "HTTP/1.1 400 Bad Request",
            "Content-Type: text/plain; charset=utf-8",
            "Content-Length: 41",
            "Connection: close",
            "",
            "this port serves HTTPS: ask for https://\n").getBytes(StandardCharsets.US_ASCII);

    public TlsTransport(SocketChannel channel, SSLEngine engine) {
        this.channel = channel;
        this.engine = engine;
        SSLSession session = engine.getSession();
        this.netIn = ByteBuffer.allocate(session.getPacketBufferSize());
        this.netOut = ByteBuffer.allocate(session.getPacketBufferSize()).flip();
        this.appIn = ByteBuffer.allocate(session.getApplicationBufferSize()).flip();
    }

    @Override
    public SocketChannel channel() {
        return channel;
    }

    @Override
    public int read(ByteBuffer into) throws IOException {
        try {
            while (true) {
                if (appIn.hasRemaining()) return handOver(into);
                if (inputEnded) return -1;
                if (!flush()) return 0; // the peer must take our handshake before it can answer it
                SSLEngineResult.HandshakeStatus hs = engine.getHandshakeStatus();
                if (hs == SSLEngineResult.HandshakeStatus.NEED_TASK) {
                    runTasks();
                    continue;
                }
                if (hs == SSLEngineResult.HandshakeStatus.NEED_WRAP && !engine.isOutboundDone()) {
                    wrap(new ByteBuffer[0]);
                    continue;
                }
                netIn.flip();
                ByteBuffer target = appIn.compact();
                SSLEngineResult r;
                try {
                    r = engine.unwrap(netIn, target);
                } finally {
                    netIn.compact();
                    appIn.flip();
                }
                switch (r.getStatus()) {
                    case OK -> { }
                    case CLOSED -> inputEnded = true;
                    case BUFFER_OVERFLOW -> appIn = grow(appIn, engine.getSession().getApplicationBufferSize());
                    case BUFFER_UNDERFLOW -> {
                        if (!netIn.hasRemaining()) netIn = growFilling(netIn, engine.getSession().getPacketBufferSize());
                        int n = channel.read(netIn);
                        if (n < 0) {
                            inputEnded = true;
                            if (appIn.hasRemaining()) return handOver(into);
                            return -1;
                        }
                        if (n == 0) return 0;
                        if (!firstByteSeen) {
                            firstByteSeen = true;
                            if (netIn.get(0) != HANDSHAKE) refusePlain();
                        }
                    }
                }
            }
        } catch (SSLException e) {
            sendAlert();
            throw e;
        }
    }

    @Override
    public boolean write(ByteBuffer... from) throws IOException {
        try {
            while (true) {
                if (!flush()) return false;
                if (!remaining(from)) return true;
                if (engine.getHandshakeStatus() == SSLEngineResult.HandshakeStatus.NEED_TASK) {
                    runTasks();
                    continue;
                }
                wrap(from);
            }
        } catch (SSLException e) {
            sendAlert();
            throw e;
        }
    }

    @Override
    public boolean wantsWrite() {
        return netOut.hasRemaining();
    }

    /** A close_notify, then the end of the stream; what of it the socket cannot take at once is dropped. */
    @Override
    public void shutdownOutput() throws IOException {
        engine.closeOutbound();
        try {
            while (!engine.isOutboundDone()) {
                wrap(new ByteBuffer[0]);
                if (!flush()) break;
            }
            flush();
        } catch (SSLException e) {
            // the peer gets the end of the stream without the notice
        }
        channel.shutdownOutput();
    }

    private void wrap(ByteBuffer[] from) throws IOException {
        ByteBuffer target = netOut.compact();
        SSLEngineResult r;
        try {
            r = engine.wrap(from, target);
        } finally {
            netOut.flip();
        }
        if (r.getStatus() == SSLEngineResult.Status.BUFFER_OVERFLOW) {
            netOut = grow(netOut, engine.getSession().getPacketBufferSize());
        } else if (r.getStatus() == SSLEngineResult.Status.CLOSED && remaining(from)) {
            throw new SSLException("the connection's TLS output is closed");
        } else if (r.bytesProduced() == 0 && r.bytesConsumed() == 0
                && r.getHandshakeStatus() == SSLEngineResult.HandshakeStatus.NEED_UNWRAP && remaining(from)) {
            // A new handshake asked for by the client while its answer goes out: not served.
            throw new SSLException("the client started a new handshake during an answer");
        }
    }

    /** Writes what is wrapped; true when nothing is left. */
    private boolean flush() throws IOException {
        while (netOut.hasRemaining()) {
            if (channel.write(netOut) == 0) return false;
        }
        return true;
    }

    /** Plain HTTP sent to TLS: one try at the 400 (it fits any socket's buffer), then the connection ends. */
    private void refusePlain() throws IOException {
        channel.write(ByteBuffer.wrap(PLAIN_REFUSED));
        channel.shutdownOutput();
        throw new IOException("not TLS");
    }

    /** After a failed handshake the engine has an alert to send (a refused certificate, say): one try, no wait. */
    private void sendAlert() {
        try {
            engine.closeOutbound();
            wrap(new ByteBuffer[0]);
            flush();
        } catch (IOException | RuntimeException e) {
            // the connection is being closed anyway
        }
    }

    private void runTasks() {
        for (Runnable task; (task = engine.getDelegatedTask()) != null; ) task.run();
    }

    private int handOver(ByteBuffer into) {
        int n = Math.min(into.remaining(), appIn.remaining());
        ByteBuffer slice = appIn.slice();
        slice.limit(n);
        into.put(slice);
        appIn.position(appIn.position() + n);
        return n;
    }

    private static boolean remaining(ByteBuffer[] buffers) {
        for (ByteBuffer b : buffers) if (b.hasRemaining()) return true;
        return false;
    }

    /** A buffer ready to be read, with room for at least {@code size} more. */
    private static ByteBuffer grow(ByteBuffer readable, int size) {
        ByteBuffer b = ByteBuffer.allocate(readable.remaining() + size);
        b.put(readable);
        return b.flip();
    }

    /** A buffer being filled, with room for at least {@code size} more. */
    private static ByteBuffer growFilling(ByteBuffer filling, int size) {
        ByteBuffer b = ByteBuffer.allocate(filling.position() + size);
        filling.flip();
        b.put(filling);
        return b;
    }
}
