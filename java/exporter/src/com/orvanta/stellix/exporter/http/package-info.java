/** HTTP/1.1 as the endpoint speaks it: the request head read from bytes, no sockets here. */
package com.orvanta.stellix.exporter.http;
