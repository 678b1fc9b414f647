// Socket buffers larger than the system's default, for datagram sockets a
// busy loop may read late.
#pragma once

namespace vc {

// Asks for `bytes` of receive buffer, and of send buffer when `send` is set:
// past the system's limit (net.core.rmem_max / wmem_max, a few hundred KiB by
// default) where the process may (the privileged helper, with CAP_NET_ADMIN),
// else as large as the system allows.
void grow_socket_buffers(int fd, int bytes, bool send);

}  // namespace vc
