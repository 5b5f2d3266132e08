package com.orvanta.stellix.bench;

import com.orvanta.stellix.StellixInternalJNI;
import java.util.Map;

/** The bridge's entry points, as a Java user calls them. */
public final class BridgeCases implements Case.Set {
    /** The fifteen 32-bit getters, by name. */
    static final Map<String, Shapes.HandleHolder> GETTERS_32 = Map.ofEntries(
            Map.entry("Stellix_GetCpuLimitMHz", StellixInternalJNI::Stellix_GetCpuLimitMHz),
            Map.entry("Stellix_GetCpuReservationMHz", StellixInternalJNI::Stellix_GetCpuReservationMHz),
            Map.entry("Stellix_GetCpuShares", StellixInternalJNI::Stellix_GetCpuShares),
            Map.entry("Stellix_GetHostProcessorSpeed", StellixInternalJNI::Stellix_GetHostProcessorSpeed),
            Map.entry("Stellix_GetMemActiveMB", StellixInternalJNI::Stellix_GetMemActiveMB),
            Map.entry("Stellix_GetMemBalloonedMB", StellixInternalJNI::Stellix_GetMemBalloonedMB),
            Map.entry("Stellix_GetMemLimitMB", StellixInternalJNI::Stellix_GetMemLimitMB),
            Map.entry("Stellix_GetMemMappedMB", StellixInternalJNI::Stellix_GetMemMappedMB),
            Map.entry("Stellix_GetMemOverheadMB", StellixInternalJNI::Stellix_GetMemOverheadMB),
            Map.entry("Stellix_GetMemReservationMB", StellixInternalJNI::Stellix_GetMemReservationMB),
            Map.entry("Stellix_GetMemSharedMB", StellixInternalJNI::Stellix_GetMemSharedMB),
            Map.entry("Stellix_GetMemSharedSavedMB", StellixInternalJNI::Stellix_GetMemSharedSavedMB),
            Map.entry("Stellix_GetMemShares", StellixInternalJNI::Stellix_GetMemShares),
            Map.entry("Stellix_GetMemSwappedMB", StellixInternalJNI::Stellix_GetMemSwappedMB),
            Map.entry("Stellix_GetMemUsedMB", StellixInternalJNI::Stellix_GetMemUsedMB));

    @Override
    public Case make(String way, String caseId) {
        if (caseId.equals("success")) {
            return Cases.success(StellixInternalJNI::STELLIX_ERROR_SUCCESS_get);
        }
        if (caseId.startsWith("get32.Stellix_")) {
            Shapes.HandleHolder f = GETTERS_32.get(caseId.substring("get32.".length()));
            return f == null ? null : Cases.getter32(f, 1);
        }
        return Cases.standard(caseId,
                StellixInternalJNI::Stellix_UpdateInfo,
                StellixInternalJNI::Stellix_OpenHandle,
                StellixInternalJNI::Stellix_GetSessionId,
                StellixInternalJNI::Stellix_GetMemUsedMB,
                StellixInternalJNI::Stellix_GetCpuUsedMs,
                StellixInternalJNI::Stellix_GetResourcePoolPath,
                StellixInternalJNI::Stellix_GetErrorText);
    }
}
