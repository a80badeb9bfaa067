// The two signed EKS calls the cluster viewer makes: list the clusters of a region and
// describe one for its endpoint and CA.
import type { AwsKeys, AwsRequestOptions } from "../aws/signer";
import {
  AwsRequestError,
  extractAwsErrorMessage,
  makeAwsRequest,
} from "../aws/signer";
import { errorText } from "../lib/ipc";

export type EksRequest = <T>(
  keys: AwsKeys,
  options: AwsRequestOptions,
) => Promise<T>;

const send: EksRequest = (keys, options) => makeAwsRequest(keys, options, true);

function options(
  region: string,
  path: string,
  query?: string,
): AwsRequestOptions {
  return {
    method: "GET",
    host: `eks.${region}.amazonaws.com`,
    path,
    query,
    region,
    service: "eks",
    responseType: "json",
  };
}

function failure(what: string, error: unknown): Error {
  if (error instanceof AwsRequestError) {
    return new Error(
      `Failed to ${what} (${error.status}): ${extractAwsErrorMessage(error.body)}`,
    );
  }
  return new Error(errorText(error));
}

export async function listEksClusters(
  keys: AwsKeys,
  region: string,
  request: EksRequest = send,
): Promise<string[]> {
  const names: string[] = [];
  let token: string | undefined;
  try {
    do {
      const page = await request<{
        clusters?: string[];
        nextToken?: string | null;
      }>(
        keys,
        options(
          region,
          "/clusters",
          token ? `nextToken=${encodeURIComponent(token)}` : undefined,
        ),
      );
      names.push(...(page.clusters ?? []));
      token = page.nextToken ?? undefined;
    } while (token);
  } catch (error) {
    throw failure("list EKS clusters", error);
  }
  return names.sort((a, b) => a.localeCompare(b));
}

export interface EksClusterInfo {
  name: string;
  endpoint?: string;
  caData?: string;
  status?: string;
  version?: string;
  arn?: string;
}

export async function describeEksCluster(
  keys: AwsKeys,
  region: string,
  name: string,
  request: EksRequest = send,
): Promise<EksClusterInfo | null> {
  try {
    const answer = await request<{
      cluster?: {
        name: string;
        endpoint?: string;
        certificateAuthority?: { data?: string };
        status?: string;
        version?: string;
        arn?: string;
      };
    }>(keys, options(region, `/clusters/${encodeURIComponent(name)}`));
    const c = answer.cluster;
    if (!c) return null;
    return {
      name: c.name,
      endpoint: c.endpoint,
      caData: c.certificateAuthority?.data,
      status: c.status,
      version: c.version,
      arn: c.arn,
    };
  } catch (error) {
    throw failure("describe EKS cluster", error);
  }
}
