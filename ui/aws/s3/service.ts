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

// Records as the back end answers them.
export interface S3Bucket {
  name: string;
  creation_date?: string | null;
}

export interface S3ObjectInfo {
  key: string;
  size?: number | null;
  last_modified?: string | null;
  storage_class?: string | null;
  is_folder: boolean;
}

export interface S3ListObjectsResult {
  objects: S3ObjectInfo[];
  next_continuation_token?: string | null;
}

export interface S3ListOptions {
  bucket: string;
  prefix?: string;
  max_keys?: number;
  continuation_token?: string;
}

export interface S3ObjectVersion {
  key: string;
  version_id: string;
  is_latest: boolean;
  is_delete_marker: boolean;
  size?: number | null;
  last_modified?: string | null;
  storage_class?: string | null;
  etag?: string | null;
}

export interface BucketMetric {
  bucket: string;
  storageBytes?: number | null;
  objectCount?: number | null;
  asOf?: string | null;
}

export interface BucketMetricsResult {
  metrics: BucketMetric[];
  notes: string[];
}

export interface DownloadProgress {
  receivedBytes: number;
  totalBytes?: number | null;
}

export interface DownloadResult {
  path: string;
  size: number;
  contentType: string;
}

export interface S3ConnectKeys {
  access_key_id: string;
  secret_access_key: string;
  session_token?: string;
}

// The typed S3 commands of one connection.
export function s3Calls(service: S3Service) {
  const { call, callRaw } = service;
  return {
    connect: (keys: S3ConnectKeys, region: string) =>
      call<string>("s3_connect", {
        credentials: {
          access_key_id: keys.access_key_id,
          secret_access_key: keys.secret_access_key,
          region,
          ...(keys.session_token ? { session_token: keys.session_token } : {}),
        },
      }),
    disconnect: () => call<null>("s3_disconnect"),
    listBuckets: () => call<S3Bucket[]>("s3_list_buckets"),
    bucketMetrics: (buckets: string[]) =>
      call<BucketMetricsResult>("s3_bucket_metrics", {
        buckets: buckets.map((name) => ({ name })),
      }),
    bucketRegion: (bucket: string) =>
      call<string>("s3_bucket_region", { bucket }),
    listObjects: (options: S3ListOptions) =>
      call<S3ListObjectsResult>("s3_list_objects", { options }),
    presignedUrl: (bucket: string, key: string, expiresInSecs: number) =>
      call<string>("s3_get_presigned_url", {
        options: { bucket, key, expires_in_secs: expiresInSecs },
      }),
    deleteObject: (bucket: string, key: string) =>
      call<null>("s3_delete_object", { options: { bucket, key } }),
    deleteObjects: (bucket: string, keys: string[]) =>
      call<null>("s3_delete_objects", { options: { bucket, keys } }),
    createFolder: (bucket: string, folderKey: string) =>
      call<null>("s3_create_folder", {
        options: { bucket, folder_key: folderKey },
      }),
    deleteFolder: (bucket: string, prefix: string) =>
      call<{ deleted_count: number }>("s3_delete_folder", {
        options: { bucket, prefix },
      }),
    copyObject: (bucket: string, sourceKey: string, destKey: string) =>
      call<null>("s3_copy_object", {
        options: { bucket, source_key: sourceKey, dest_key: destKey },
      }),
    moveObject: (bucket: string, sourceKey: string, destKey: string) =>
      call<null>("s3_move_object", {
        options: { bucket, source_key: sourceKey, dest_key: destKey },
      }),
    bucketVersioning: (bucket: string) =>
      call<string>("s3_bucket_versioning", { options: { bucket } }),
    listObjectVersions: (bucket: string, key: string) =>
      call<S3ObjectVersion[]>("s3_list_object_versions", {
        options: { bucket, key },
      }),
    restoreObjectVersion: (bucket: string, key: string, versionId: string) =>
      call<null>("s3_restore_object_version", {
        options: { bucket, key, version_id: versionId },
      }),
    deleteObjectVersion: (bucket: string, key: string, versionId: string) =>
      call<null>("s3_delete_object_version", {
        options: { bucket, key, version_id: versionId },
      }),
    // `onProgress` is a Channel of DownloadProgress messages.
    downloadToPath: (
      bucket: string,
      key: string,
      path: string,
      versionId: string | null,
      onProgress: unknown,
    ) =>
      call<DownloadResult>("s3_download_to_path", {
        bucket,
        key,
        path,
        versionId,
        onProgress,
      }),
    uploadBegin: (bucket: string, key: string, contentType: string) =>
      call<{ session: string; part_size: number }>("s3_upload_begin", {
        options: { bucket, key, content_type: contentType },
      }),
    uploadPart: (session: string, partNumber: number, body: Uint8Array) =>
      callRaw<null>("s3_upload_part", body, {
        "x-upload-session": session,
        "x-part-number": String(partNumber),
      }),
    uploadFinish: (session: string) =>
      call<null>("s3_upload_finish", { options: { session } }),
    uploadAbort: (session: string) =>
      call<null>("s3_upload_abort", { options: { session } }),
  };
}

export type S3Calls = ReturnType<typeof s3Calls>;
