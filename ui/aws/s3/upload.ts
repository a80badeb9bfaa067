import type { S3Calls } from "./service";

export interface UploadJob {
  bucket: string;
  key: string;
  contentType: string;
  file: Blob;
  onProgress: (sent: number, total: number) => void;
  cancelled: () => boolean;
}

export const UPLOAD_CANCELLED = "Upload cancelled";

// One file as a multipart upload, part after part; any failure aborts the upload on S3.
// An empty file still sends one empty part 1.
export async function uploadFile(
  calls: S3Calls,
  job: UploadJob,
): Promise<void> {
  const { session, part_size } = await calls.uploadBegin(
    job.bucket,
    job.key,
    job.contentType,
  );
  const size = job.file.size;
  const partSize = part_size > 0 ? part_size : 8 * 1024 * 1024;
  try {
    let offset = 0;
    let part = 1;
    do {
      if (job.cancelled()) throw UPLOAD_CANCELLED;
      const end = Math.min(offset + partSize, size);
      const bytes = new Uint8Array(
        await job.file.slice(offset, end).arrayBuffer(),
      );
      await calls.uploadPart(session, part, bytes);
      offset = end;
      part += 1;
      job.onProgress(offset, size);
    } while (offset < size);
    await calls.uploadFinish(session);
  } catch (error) {
    await calls.uploadAbort(session).catch(() => undefined);
    throw error;
  }
}
