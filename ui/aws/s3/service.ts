import { invoke } from "../../lib/ipc";

// The S3 commands bound to one connection name (the account tab's id): every call carries
// `conn`, and a raw-body call carries it in the "x-s3-conn" header instead.
export interface S3Service {
  readonly conn: string;
  call<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  callRaw<T>(
    command: string,
    body: Uint8Array,
    headers?: Record<string, string>,
  ): Promise<T>;
}

export function s3Service(conn: string): S3Service {
  return {
    conn,
    call: (command, args = {}) => invoke(command, { ...args, conn }),
    callRaw: (command, body, headers = {}) =>
      invoke(command, body, { headers: { ...headers, "x-s3-conn": conn } }),
  };
}
