export declare function canonicalJson(value: unknown): string;
export declare function canonicalChecksum(value: unknown): string;
