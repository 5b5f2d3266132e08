/**
 * stellix-stat: the table, JSON and Prometheus text of the figures, and the /metrics endpoint. A
 * program, not an API: the module does not export it.
 */
package com.orvanta.stellix.tools;
