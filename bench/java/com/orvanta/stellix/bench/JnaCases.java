package com.orvanta.stellix.bench;

import java.math.BigInteger;

/**
 * The same operations called through JNA instead of the bridge, each wrapped
 * to behave as the bridge's method does. A scratch array carries the C value
 * so that JNA copies one element, not the caller's whole holder.
 */
public final class JnaCases implements Case.Set {
    static int openHandle(long[] holder) {
        JavaSide.checkHolder(holder);
        int[] handle = new int[1];
        int rc = JnaStellix.Stellix_OpenHandle(handle);
        holder[0] = Integer.toUnsignedLong(handle[0]);
        return rc;
    }

    static int updateInfo(long handle) {
        return JnaStellix.Stellix_UpdateInfo((int) handle);
    }

    static int getSessionId(long handle, long[] holder) {
        JavaSide.checkHolder(holder);
        long[] id = new long[1];
        int rc = JnaStellix.Stellix_GetSessionId((int) handle, id);
        holder[0] = id[0];
        return rc;
    }

    static int getMemUsedMB(long handle, long[] holder) {
        JavaSide.checkHolder(holder);
        int[] figure = {(int) holder[0]};
        int rc = JnaStellix.Stellix_GetMemUsedMB((int) handle, figure);
        holder[0] = JavaSide.withFigure32(holder[0], figure[0]);
        return rc;
    }

    static int getCpuUsedMs(long handle, BigInteger[] holder) {
        long[] working = {JavaSide.readUnsigned(JavaSide.element0(holder))};
        int rc = JnaStellix.Stellix_GetCpuUsedMs((int) handle, working);
        holder[0] = JavaSide.writeUnsigned(working[0]);
        return rc;
    }

    static int getResourcePoolPath(long handle, int[] sizeHolder, byte[] buffer) {
        JavaSide.checkHolder(sizeHolder);
        JavaSide.checkBuffer(buffer);
        int[] size = {JavaSide.clamp(sizeHolder[0], buffer.length)};
        int rc = JnaStellix.Stellix_GetResourcePoolPath((int) handle, size, buffer);
        sizeHolder[0] = size[0];
        return rc;
    }

    static String getErrorText(int code) {
        return JnaStellix.Stellix_GetErrorText(code);
    }

    @Override
    public Case make(String way, String caseId) {
        return Cases.standard(caseId, JnaCases::updateInfo, JnaCases::openHandle, JnaCases::getSessionId,
                JnaCases::getMemUsedMB, JnaCases::getCpuUsedMs, JnaCases::getResourcePoolPath,
                JnaCases::getErrorText);
    }
}
